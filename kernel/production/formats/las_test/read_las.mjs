// Reads a LAS file with a reader written independently of ours and prints one JSON object:
// the header's version, point format, count, scale, offset and bounds, and every point with its
// colour (0 to 255, as the reader gives it).
import {readFileSync} from 'node:fs';
import {parse} from '@loaders.gl/core';
import {LASLoader} from '@loaders.gl/las';

const bytes = readFileSync(process.argv[2]);
const data = await parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length),
                         LASLoader, {worker: false, las: {shape: 'mesh', fp64: true}});
const header = data.loaderData;
const positions = data.attributes.POSITION.value;
const colours = data.attributes.COLOR_0 ? data.attributes.COLOR_0.value : null;
const colourSize = data.attributes.COLOR_0 ? data.attributes.COLOR_0.size : 0;
const points = [];
for (let i = 0; i < positions.length / 3; ++i) {
  const point = [positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]];
  if (colours) point.push(colours[colourSize * i], colours[colourSize * i + 1], colours[colourSize * i + 2]);
  points.push(point);
}
console.log(JSON.stringify({
  // The reader checks the version without reporting it: the two bytes after the header's ids.
  version: `${bytes[24]}.${bytes[25]}`,
  format: header.pointsFormatId,
  count: header.totalPoints ?? header.pointsCount,
  scale: header.scale,
  offset: header.offset,
  mins: header.mins,
  maxs: header.maxs,
  points,
}));
