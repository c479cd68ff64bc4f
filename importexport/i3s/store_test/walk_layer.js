'use strict';
// Walks a whole scene layer (format version 1.1) in a document store from its layer document,
// by hrefs only: the store's "rootNode" gives the first node, every node reference ("../<id>",
// relative to the node that holds it) the next ones. Checks every document against the schemas
// of this folder and the references between nodes, and projects each node's vertices back to
// absolute positions of the layer's projected system with the node's sphere centre.
//
//   node walk_layer.js <database URL>
//
// Prints one JSON object: the errors found (schemas, references that do not resolve, nodes
// reached twice, parents and children that disagree, ids and levels that do not follow the
// hrefs), the layer's extent and systems, and per node id: level, sphere, parent id, children
// ids, neighbour ids, lodChildren, whether it has resources, its vertex, triangle and texture
// coordinate counts, its absolute vertex positions and its textures in Base64.

const proj4 = require('proj4');
const {get, getDocument, getAttachment, lastComponent, readView, schemaChecker} =
    require('./store_reader');

// The projection of an EPSG code of the systems a layer may use.
function projectionOf(code) {
  if (code === 4326) return null;
  if (code === 3857) return 'EPSG:3857';
  if (code >= 32601 && code <= 32660) return '+proj=utm +zone=' + (code - 32600) + ' +datum=WGS84';
  if (code >= 32701 && code <= 32760)
    return '+proj=utm +zone=' + (code - 32700) + ' +south +datum=WGS84';
  throw new Error('no projection known for EPSG:' + code);
}

// The node id an href names: its last component.
function hrefId(href) {
  const id = lastComponent(href);
  if (!/^[0-9]+$/.test(id)) throw new Error('href ' + href + ' names no node');
  return Number(id);
}

async function readNode(db, node, project, check) {
  const prefix = 'nodes_' + node.id;
  const shared = await getDocument(db, prefix + '_' + lastComponent(node.sharedResource.href));
  check('shared_resources', shared);
  const resourcesId = prefix + '_resources';
  check('resources', await getDocument(db, resourcesId));
  const features = await getDocument(db, prefix + '_features_' +
                                         lastComponent(node.featureData[0].href));
  check('features', features);
  const feature = features.featureData[0];
  const params = feature.geometries[0].params;
  const buffer = await getAttachment(db, resourcesId, prefix + '_geometries_' +
                                                       lastComponent(node.geometryData[0].href));
  const local = readView(buffer, params.vertexAttributes.position);
  const [x0, y0] = project(node.mbs[0], node.mbs[1]);
  const z0 = node.mbs[2];
  const positions = [];
  for (let i = 0; i < local.length; i += 3)
    positions.push(local[i] + x0, local[i + 1] + y0, local[i + 2] + z0);
  const textures = {};
  for (const component of params.components || []) {
    if (!component.textureID) continue;
    const image = shared.textureDefinitions[component.textureID].images[0];
    textures[component.textureID] =
        (await getAttachment(db, resourcesId, prefix + '_textures_' + lastComponent(image.href)))
            .toString('base64');
  }
  return {
    vertexCount: params.vertexAttributes.position.count,
    triangleCount: params.faces.position.count / 3,
    uvCount: params.vertexAttributes.uv0.count,
    positions,
    components: (params.components || []).map((c) => ({id: c.id, textureID: c.textureID || ''})),
    textures,
    materials: Object.keys(shared.materialDefinitions || {}),
  };
}

async function main() {
  const [db] = process.argv.slice(2);
  const {errors, check} = schemaChecker();
  const layer = await getDocument(db, '3dSceneLayer_0');
  check('scene_layer', layer);
  const code = Number(lastComponent(layer.store.projectedCRS));
  const projection = projectionOf(code);
  const project = (lon, lat) => (projection ? proj4(projection, [lon, lat]) : [lon, lat]);

  const nodes = {};
  const queue = [{id: hrefId(layer.store.rootNode), parent: null, level: 1}];
  const references = [];
  while (queue.length > 0) {
    const {id, parent, level} = queue.shift();
    if (nodes[id]) {
      errors.push('node ' + id + ' reached twice');
      continue;
    }
    let node;
    try {
      node = await getDocument(db, 'nodes_' + id);
    } catch (error) {
      errors.push('reference to node ' + id + ' does not resolve: ' + error.message);
      continue;
    }
    check('node_index', node);
    if (node.id !== id) errors.push('node ' + id + ' holds id ' + node.id);
    if (node.level !== level) errors.push('node ' + id + ' has level ' + node.level + ', not ' + level);
    const parentId = node.parentNode ? hrefId(node.parentNode.href) : null;
    if (parentId !== parent) errors.push('node ' + id + ' names parent ' + parentId + ', not ' + parent);
    const children = (node.children || []).map((c) => hrefId(c.href));
    const neighbours = (node.neighbors || []).map((n) => hrefId(n.href));
    for (const reference of [node.parentNode, ...(node.children || []), ...(node.neighbors || [])])
      if (reference && reference.id !== hrefId(reference.href))
        errors.push('node ' + id + ' refers to ' + reference.href + ' with id ' + reference.id);
    const record = {level: node.level, mbs: node.mbs, parent: parentId, children, neighbours,
                    lodChildren: node.features ? node.features[0].lodChildren || [] : null,
                    hasResources: Boolean(node.sharedResource)};
    if (record.hasResources) Object.assign(record, await readNode(db, node, project, check));
    nodes[id] = record;
    for (const child of children) queue.push({id: child, parent: id, level: level + 1});
    for (const neighbour of neighbours) references.push({from: id, to: neighbour});
  }
  for (const {from, to} of references)
    if (!nodes[to]) errors.push('neighbour ' + to + ' of node ' + from + ' was never reached');

  process.stdout.write(JSON.stringify({
    errors,
    extent: layer.store.extent,
    projectedCRS: layer.store.projectedCRS,
    geographicCRS: layer.store.geographicCRS,
    nodes,
  }) + '\n');
}

main().catch((error) => {
  process.stderr.write(String(error.stack || error) + '\n');
  process.exit(1);
});
