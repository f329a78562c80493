// The reference implementation (graphql@16) validating the same documents as validate_bench.cpp,
// against the attendance schema built from the three schema files.
//   node bench/graphql/ref_validate.js   -> one JSON line per case: {"name", "us", "bytes"}
'use strict';
const fs = require('fs');
const path = require('path');
const { parse, validate, buildSchema } = require('graphql');

const { root, introspectionQuery, fragmentsDocument } = require('./documents.js');
const read = (p) => fs.readFileSync(path.join(root, p), 'utf8');

// The schema files only extend Query and Mutation; the reference wants the types declared first.
const schema = buildSchema(
  'type Query\ntype Mutation\n' +
    'directive @defer(if: Boolean = true, label: String) on FRAGMENT_SPREAD | INLINE_FRAGMENT\n' +
    ['graphqls/schema.graphqls', 'graphqls/staff.graphqls', 'graphqls/transabsensi.graphqls'].map(read).join('\n'),
);

// Keep in step with FieldsDocument() in validate_bench.cpp.
function fieldsDocument(targetBytes) {
  let query = 'query Big($lat: String!, $if: Boolean = true) {\n';
  let fragments = '';
  for (let i = 0; Buffer.byteLength(query) + Buffer.byteLength(fragments) < targetBytes; ++i) {
    const n = String(i);
    query += `  s${n}: staffGetByStaffId(staff_id: ${n}) { ...S${n} company_id company_name }\n`;
    query += `  d${n}: queryCheckDistance(M_StaffID: "${n}", M_CompanyID: "2", CurrentLatitude: $lat, CurrentLongitude: "106.8") @include(if: $if) { status message ... on TransAbsensiCheckDistanceResponse { selfie unit } }\n`;
    fragments += `fragment S${n} on Staff { staff_id nip name email token @skip(if: false) __typename }\n`;
  }
  return query + '}\n' + fragments;
}

// Microseconds per call: the fastest of five batches of at least `seconds` each, after a warm-up.
function time(fn, seconds) {
  for (let i = 0; i < 5; ++i) fn();
  let best = Infinity;
  for (let batch = 0; batch < 5; ++batch) {
    let runs = 0;
    const start = process.hrtime.bigint();
    const budget = BigInt(Math.round(seconds * 1e9));
    let elapsed = 0n;
    do {
      fn();
      runs += 1;
      elapsed = process.hrtime.bigint() - start;
    } while (elapsed < budget);
    best = Math.min(best, Number(elapsed) / 1e3 / runs);
  }
  return best;
}

function check(doc) {
  const errors = validate(schema, doc);
  if (errors.length) throw new Error(errors[0].message);
}

const introspection = introspectionQuery();
const fields = fieldsDocument(100 * 1024);
const fragments = fragmentsDocument(100 * 1024);
const cases = [
  ['ParseValidateIntrospectionQuery', introspection, () => check(parse(introspection))],
  ['ValidateIntrospectionQuery', introspection, ((d) => () => check(d))(parse(introspection))],
  ['ParseValidateFields100K', fields, () => check(parse(fields))],
  ['ValidateFields100K', fields, ((d) => () => check(d))(parse(fields))],
  ['ValidateFragments100K', fragments, ((d) => () => check(d))(parse(fragments))],
];
for (const size of [16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20]) {
  const text = fieldsDocument(size);
  cases.push([`ValidateFieldsBySize/${size}`, text, ((d) => () => check(d))(parse(text))]);
}
for (const [name, text, fn] of cases) {
  const us = time(fn, 0.2);
  console.log(JSON.stringify({ name, us, bytes: Buffer.byteLength(text) }));
}
