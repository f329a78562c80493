// Documents the reference scripts share with each other and with documents.h.
'use strict';
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '../..');

function introspectionQuery() {
  return fs.readFileSync(path.join(root, 'fuzz/corpus/graphql_parse/introspection.graphql'), 'utf8');
}

// Keep in step with FragmentsDocument() in documents.h.
function fragmentsDocument(targetBytes) {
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

module.exports = { root, introspectionQuery, fragmentsDocument };
