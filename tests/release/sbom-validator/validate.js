// Validates a CycloneDX JSON SBOM against the published JSON schema of the
// version it declares (specVersion), with the CycloneDX library's own
// validator (Ajv with its format plug-ins) and the schemas it ships.
//
//   node validate.js SBOM.json
//
// The modules come from the folder scripts/install-deps installs them in
// (NODE_PATH, or TAVREL_SBOM_VALIDATOR_DIR/node_modules). Exit code 0 when
// valid, 1 when not (the errors printed), 2 when it could not check.
'use strict';
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const folder = process.env.TAVREL_SBOM_VALIDATOR_DIR || '/usr/local/lib/tavrel-x64/sbom-validator';
const load = createRequire(path.join(folder, 'package.json'));

async function main() {
  const file = process.argv[2];
  if (!file) throw new Error('usage: validate.js SBOM.json');
  const { Validation, Spec } = load('@cyclonedx/cyclonedx-library');
  const text = fs.readFileSync(file, 'utf8');
  const declared = JSON.parse(text).specVersion;
  if (!Object.values(Spec.Version).includes(declared)) {
    console.error(`${file}: specVersion ${JSON.stringify(declared)} is no CycloneDX version this validator knows`);
    return 1;
  }
  const library = JSON.parse(fs.readFileSync(load.resolve('@cyclonedx/cyclonedx-library/package.json'), 'utf8'));
  const errors = await new Validation.JsonValidator(declared).validate(text);
  if (errors !== null) {
    console.error(`${file}: not valid CycloneDX ${declared}:`);
    console.error(JSON.stringify(errors, null, 2));
    return 1;
  }
  console.log(`${file}: valid CycloneDX ${declared} (JSON schema of @cyclonedx/cyclonedx-library ${library.version})`);
  return 0;
}

main().then((status) => process.exit(status), (error) => {
  console.error(`validate.js: ${error.message}`);
  process.exit(2);
});
