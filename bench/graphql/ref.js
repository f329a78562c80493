// The reference implementation (graphql@16) parsing the same documents as parse_bench.cpp.
//   node bench/graphql/ref.js        -> one JSON line per case: {"name", "us", "bytes"}
'use strict';
const fs = require('fs');
const path = require('path');
const { parse } = require('graphql');

// Keep in step with Generated() in parse_bench.cpp.
function generate(targetBytes) {
  let doc = '';
  let spreads = '';
  for (let i = 0; Buffer.byteLength(doc) < targetBytes; ++i) {
    const n = String(i);
    doc += `fragment F${n} on Query {\n`;
    doc += `  a${n}: staffGetByStaffId(staff_id: "${n}") { staff_id name email phone_number company_name }\n`;
    doc += `  b${n}: staffListBySearch(search: "s${n}", page: ${n}, maxPerPage: 10) @include(if: true) { nip ... on Staff { token expired } }\n`;
    doc += `  c${n}: queryCheckDistance(M_StaffID: "1", M_CompanyID: "2", CurrentLatitude: "-6.2", CurrentLongitude: "106.8") { status message selfie }\n`;
    doc += '}\n';
    spreads += `  ...F${n}\n`;
  }
  return doc + 'query Big {\n' + spreads + '}\n';
}

// Microseconds per call: the fastest of 20 batches of ~50 ms each, after a warm-up (on a shared
// machine the slower batches measure the neighbours).
function time(fn) {
  for (let i = 0; i < 50; ++i) fn();
  let best = Infinity;
  for (let batch = 0; batch < 20; ++batch) {
    let runs = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    do {
      fn();
      ++runs;
      elapsed = process.hrtime.bigint() - start;
    } while (elapsed < 50000000n);
    best = Math.min(best, Number(elapsed) / 1e3 / runs);
  }
  return best;
}

const root = path.resolve(__dirname, '../..');
const introspection = fs.readFileSync(path.join(root, 'fuzz/corpus/graphql_parse/introspection.graphql'), 'utf8');
const cases = [
  ['ParseIntrospectionQuery', introspection],
  ['ParseGenerated100K', generate(100 * 1024)],
];
for (const [name, text] of cases) {
  const us = time(() => parse(text));
  console.log(JSON.stringify({ name, us, bytes: Buffer.byteLength(text) }));
}
