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

const http = require('http');
const fs = require('fs');
const path = require('path');
const Ajv = require('ajv');

function get(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({status: response.statusCode, body: Buffer.concat(chunks)}));
    });
    request.setTimeout(30000, () => request.destroy(new Error('time-out reading ' + url)));
    request.on('error', reject);
  });
}

async function getDocument(db, id) {
  const answer = await get(db + '/' + encodeURIComponent(id));
  if (answer.status !== 200) throw new Error('GET ' + id + ' answered ' + answer.status);
  return JSON.parse(answer.body.toString('utf8'));
}

async function getAttachment(db, documentId, name) {
  const answer = await get(db + '/' + encodeURIComponent(documentId) + '/' +
                           encodeURIComponent(name));
  if (answer.status !== 200) throw new Error('GET ' + name + ' answered ' + answer.status);
  return answer.body;
}

function lastComponent(href) {
  return href.substring(href.lastIndexOf('/') + 1);
}

// The typed array of a view into the buffer, as the format's views describe it.
function readView(buffer, view) {
  const types = {Float32: Float32Array, UInt32: Uint32Array, Int32: Int32Array,
                 UInt16: Uint16Array, Int16: Int16Array, UInt8: Uint8Array, Float64: Float64Array};
  const Type = types[view.valueType];
  if (!Type) throw new Error('unknown value type ' + view.valueType);
  const length = view.count * view.valuesPerElement;
  if (view.byteOffset + length * Type.BYTES_PER_ELEMENT > buffer.length)
    throw new Error('view beyond the end of the geometry buffer');
  // Copied out, so that the element alignment of the stored buffer does not matter.
  const bytes = buffer.subarray(view.byteOffset, view.byteOffset + length * Type.BYTES_PER_ELEMENT);
  return new Type(Uint8Array.from(bytes).buffer);
}

function runs(indices, starts, count) {
  const result = [];
  for (let k = 0; k < count; ++k) {
    const begin = starts ? starts[k] : 0;
    const end = starts && k + 1 < starts.length ? starts[k + 1] : indices.length;
    result.push(Array.from(indices.subarray(begin, end)));
  }
  return result;
}

async function main() {
  const [db, nodeId] = process.argv.slice(2);
  const ajv = new Ajv({allErrors: true, validateFormats: false, allowUnionTypes: true});
  const validators = {};
  for (const kind of ['scene_layer', 'node_index', 'shared_resources', 'features', 'resources']) {
    const schema = JSON.parse(fs.readFileSync(path.join(__dirname, 'schemas', kind + '.schema.json')));
    validators[kind] = ajv.compile(schema);
  }
  const errors = [];
  const check = (kind, document) => {
    if (!validators[kind](document))
      errors.push(kind + ' ' + document._id + ': ' + ajv.errorsText(validators[kind].errors));
  };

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
