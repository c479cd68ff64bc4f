'use strict';
// Reading scene layer documents back from a document store through its own HTTP API, shared by
// the readers of this folder: GETs of documents and attachments, the typed views of a geometry
// buffer, the runs of a view per component, and the schema checks of every document kind.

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

// A checker of the documents of each kind against the schemas of this folder; it collects the
// errors it finds.
function schemaChecker() {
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
  return {errors, check};
}

module.exports = {get, getDocument, getAttachment, lastComponent, readView, runs, schemaChecker};
