// Validates a CycloneDX JSON document against the schema of the CycloneDX version
// it declares, with the validator and schemas of @cyclonedx/cyclonedx-library.
//
//   NODE_PATH=<folder>/node_modules node sbom_schema_test.js DOCUMENT
'use strict';
const fs = require('fs');
const { Validation } = require('@cyclonedx/cyclonedx-library');

async function main(path) {
  const text = fs.readFileSync(path, 'utf8');
  // The validator knows the versions it has schemas for and refuses others.
  const version = JSON.parse(text).specVersion;
  const errors = await new Validation.JsonStrictValidator(version).validate(text);
  if (errors !== null) {
    console.error(`FAIL: ${path} is not valid CycloneDX ${version} JSON:`);
    console.error(JSON.stringify(errors, null, 2));
    process.exit(1);
  }
  console.log(`-- ${path}: valid CycloneDX ${version} JSON`);
}

main(process.argv[2]).catch((error) => {
  console.error(`FAIL: ${error.message}`);
  process.exit(1);
});
