// The reference implementation (graphql@16) parsing the same documents as parse_bench.cpp.
//   node bench/graphql/ref.js        -> one JSON line per case: {"name", "us", "bytes"}
'use strict';
const { parse } = require('graphql');
const { introspectionQuery, fragmentsDocument } = require('./documents.js');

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

const introspection = introspectionQuery();
const cases = [
  ['ParseIntrospectionQuery', introspection],
  ['ParseGenerated100K', fragmentsDocument(100 * 1024)],
];
for (const [name, text] of cases) {
  const us = time(() => parse(text));
  console.log(JSON.stringify({ name, us, bytes: Buffer.byteLength(text) }));
}
