'use strict';
// Reads one node of a scene layer (format version 1.1) back from a document store through the
// store's own HTTP API, as a client of that version would, and checks every document it reads
// against the schemas of this folder.
//
//   node read_node.js <database URL> <node id>
//
// Prints one JSON object: the schema errors found, the node's index values, the decoded views of
// its geometry buffer split into the runs of its components, and the raw bytes of each texture
// in Base64 (so that the caller decodes the JPEG itself).
//
// Document and attachment ids follow from the hrefs: "./shared" is "nodes_<id>_shared",
// "./features/<i>" is "nodes_<id>_features_<i>", and the geometry "./geometries/<i>" and the
// textures "./textures/<name>" ("../textures/<name>" from a texture image) are the attachments
// "nodes_<id>_geometries_<i>" and "nodes_<id>_textures_<name>" of "nodes_<id>_resources".

const {get, getDocument, getAttachment, lastComponent, readView, runs, schemaChecker} =
    require('./store_reader');

async function main() {
  const [db, nodeId] = process.argv.slice(2);
  const {errors, check} = schemaChecker();

  const layer = await get(db + '/3dSceneLayer_0');
  if (layer.status === 200) check('scene_layer', JSON.parse(layer.body.toString('utf8')));

  const node = await getDocument(db, 'nodes_' + nodeId);
  check('node_index', node);
  const prefix = 'nodes_' + node.id;
  const shared = await getDocument(db, prefix + '_' + lastComponent(node.sharedResource.href));
  check('shared_resources', shared);
  const resourcesId = prefix + '_resources';
  check('resources', await getDocument(db, resourcesId));
  const features = await getDocument(db, prefix + '_features_' +
                                         lastComponent(node.featureData[0].href));
  check('features', features);

  const feature = features.featureData[0];
  const geometry = feature.geometries[0];
  const buffer = await getAttachment(db, resourcesId, prefix + '_geometries_' +
                                                       lastComponent(node.geometryData[0].href));
  const params = geometry.params;
  const components = params.components || [];
  const positionRuns = runs(readView(buffer, params.faces.position),
                            params.faces.position.componentIndices, Math.max(1, components.length));
  const uvRuns = runs(readView(buffer, params.faces.uv0), params.faces.uv0.componentIndices,
                      Math.max(1, components.length));

  const textures = {};
  for (const component of components) {
    if (!component.textureID) continue;
    const definition = shared.textureDefinitions[component.textureID];
    const image = definition.images[0];
    const bytes = await getAttachment(db, resourcesId, prefix + '_textures_' +
                                                       lastComponent(image.href));
    if (bytes.length !== image.length)
      errors.push('texture ' + component.textureID + ' holds ' + bytes.length + ' bytes, not ' +
                  image.length);
    textures[component.textureID] = bytes.toString('base64');
  }

  process.stdout.write(JSON.stringify({
    errors,
    id: node.id,
    level: node.level,
    mbs: node.mbs,
    textureHrefs: (node.textureData || []).map((r) => r.href),
    featureId: feature.id,
    position: feature.position,
    mbb: feature.mbb,
    positions: Array.from(readView(buffer, params.vertexAttributes.position)),
    normals: Array.from(readView(buffer, params.vertexAttributes.normal)),
    uvs: Array.from(readView(buffer, params.vertexAttributes.uv0)),
    components: components.map((c, k) => ({id: c.id, materialID: c.materialID,
                                            textureID: c.textureID || '',
                                            positions: positionRuns[k], uvs: uvRuns[k]})),
    materials: Object.keys(shared.materialDefinitions || {}),
    textures,
  }) + '\n');
}

main().catch((error) => {
  process.stderr.write(String(error.stack || error) + '\n');
  process.exit(1);
});
