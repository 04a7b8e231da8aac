// Checks the forge's workflow files: each must pass the forge's own parser
// (@actions/workflow-parser), and then hold to the project's rules:
// - every line a step runs starts with a script of the project that exists and
//   is executable, on disk and in git's index (the forge checks out the
//   index's modes);
// - a job that sets up MSYS2 instead runs the commands of the guide's
//   "Building on Windows", the same and in the same order, in the shell the
//   guide names first, with the packages its pacman commands install;
// - every artifact a job downloads is uploaded by a job it needs.
//
//   node check.mjs ROOT WORKFLOW...
//
// The modules come from the folder scripts/install-deps installs them in
// (TAVREL_WORKFLOW_PARSER_DIR, default /usr/local/lib/tavrel-x64/workflow-parser).
// Exit code 0 when every file passes, 1 when one does not (each fault
// printed), 2 when it could not check.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire, register } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const folder = process.env.TAVREL_WORKFLOW_PARSER_DIR || '/usr/local/lib/tavrel-x64/workflow-parser';
const GUIDE_HEADING = 'Building on Windows';
const MSYS2_ACTION = 'msys2/setup-msys2';

// The guide's section: the file among README.md and docs/*.md that has the
// heading, and the command lines of its code blocks.
function readGuide(root) {
  const docs = path.join(root, 'docs');
  const files = [path.join(root, 'README.md')];
  if (fs.existsSync(docs)) {
    files.push(...fs.readdirSync(docs).filter((name) => name.endsWith('.md')).sort().map((name) => path.join(docs, name)));
  }
  const found = [];
  for (const file of files) {
    const lines = fs.readFileSync(file, 'utf8').split('\n');
    let fenced = false;
    let level = 0;
    let inside = false;
    const section = { file: path.relative(root, file), prose: [], commands: [] };
    for (const line of lines) {
      if (/^(```|~~~)/.test(line)) {
        fenced = !fenced;
        continue;
      }
      const heading = !fenced && /^(#+)\s+(.*?)\s*$/.exec(line);
      if (heading) {
        if (inside && heading[1].length <= level) break;
        if (heading[2] === GUIDE_HEADING) {
          inside = true;
          level = heading[1].length;
          found.push(section);
        }
        continue;
      }
      if (!inside) continue;
      if (fenced) {
        const command = line.trim();
        if (command && !command.startsWith('#')) section.commands.push(command);
      } else {
        section.prose.push(line);
      }
    }
  }
  if (found.length !== 1) {
    throw new Error(`expected one heading "${GUIDE_HEADING}" in README.md and docs/*.md, found ${found.length}`);
  }
  const [guide] = found;
  guide.prose = guide.prose.join(' ');
  guide.pacman = guide.commands.filter((command) => /^pacman\s/.test(command));
  guide.build = guide.commands.filter((command) => !/^pacman\s/.test(command));
  if (guide.pacman.length === 0) {
    throw new Error(`${guide.file}: no pacman command under "${GUIDE_HEADING}"`);
  }
  // Every package its pacman commands install, in their order.
  guide.packages = guide.pacman.flatMap((command) => command.split(/\s+/).slice(1).filter((word) => !word.startsWith('-')));
  // "In the UCRT64 shell install": the first shell the section names.
  const shell = /\b([A-Z][A-Z0-9]+) shell\b/.exec(guide.prose);
  if (!shell) throw new Error(`${guide.file}: "${GUIDE_HEADING}" names no MSYS2 shell`);
  guide.shell = shell[1];
  return guide;
}

// Git's mode for each tracked file under ROOT.
function indexModes(root) {
  const listing = execFileSync('git', ['-c', `safe.directory=${root}`, '-C', root, 'ls-files', '-s', '-z'], { encoding: 'utf8' });
  const modes = new Map();
  for (const entry of listing.split('\0')) {
    const match = /^(\d+) [0-9a-f]+ \d+\t(.*)$/s.exec(entry);
    if (match) modes.set(match[2], match[1]);
  }
  return modes;
}

// The names a step's "name: prefix-${{ matrix.key }}" gives, one for each
// value of the job's matrix.
function expandMatrix(text, job) {
  const matrix = (job.strategy && job.strategy.matrix) || {};
  let names = [String(text)];
  for (const [key, values] of Object.entries(matrix)) {
    if (!Array.isArray(values)) continue;
    const pattern = new RegExp(`\\$\\{\\{\\s*matrix\\.${key}\\s*\\}\\}`);
    names = names.flatMap((name) => (pattern.test(name) ? values.map((value) => name.split(pattern).join(String(value))) : [name]));
  }
  return names;
}

function actionOf(step) {
  return typeof step.uses === 'string' ? step.uses.split('@')[0] : null;
}

function checkRules(root, workflow, guide, modes, faults) {
  const jobs = workflow.jobs || {};
  for (const [id, job] of Object.entries(jobs)) {
    const steps = job.steps || [];
    const msys2 = steps.find((step) => actionOf(step) === MSYS2_ACTION);
    const documented = [];
    steps.forEach((step, index) => {
      const where = `job ${id}, step ${index + 1}`;
      if (typeof step.run !== 'string') return;
      const base = path.join(root, step['working-directory'] || '.');
      for (const line of step.run.split('\n').map((text) => text.trim())) {
        if (!line || line.startsWith('#')) continue;
        const word = line.split(/\s+/)[0];
        if (!word.includes('/') || /^[/$~]/.test(word)) {
          documented.push({ line, where });
          continue;
        }
        const file = path.join(base, word);
        const tracked = path.relative(root, file).split(path.sep).join('/');
        if (tracked.startsWith('..')) {
          faults.push(`${where}: ${word} lies outside the project`);
        } else if (!fs.existsSync(file)) {
          faults.push(`${where}: no such script: ${word}`);
        } else if (!fs.statSync(file).isFile() || (fs.statSync(file).mode & 0o111) === 0) {
          faults.push(`${where}: ${word} is not an executable file`);
        } else if (modes.get(tracked) !== '100755') {
          faults.push(`${where}: ${word} is not tracked by git as executable (mode ${modes.get(tracked) || 'none'})`);
        }
      }
    });
    if (!msys2) {
      for (const { line, where } of documented) {
        faults.push(`${where}: "${line}" runs no script of the project`);
      }
      continue;
    }
    const inputs = msys2.with || {};
    if (inputs.msystem !== guide.shell) {
      faults.push(`job ${id}: MSYS2's msystem "${inputs.msystem}" is not the shell ${guide.file} installs in, ${guide.shell}`);
    }
    const packages = String(inputs.install || '').split(/\s+/).filter(Boolean);
    if (packages.join(' ') !== guide.packages.join(' ')) {
      faults.push(`job ${id}: MSYS2 installs [${packages.join(' ')}], but ${guide.file}'s pacman installs [${guide.packages.join(' ')}]`);
    }
    const commands = documented.map(({ line }) => line);
    if (commands.join('\n') !== guide.build.join('\n')) {
      faults.push(`job ${id}: its commands are not the commands of ${guide.file}'s "${GUIDE_HEADING}", in order:\n` +
                  `    job:   ${commands.join('\n           ')}\n    guide: ${guide.build.join('\n           ')}`);
    }
  }

  for (const [id, job] of Object.entries(jobs)) {
    const needs = [].concat(job.needs || []);
    const uploaded = new Set();
    for (const need of needs) {
      for (const step of (jobs[need] && jobs[need].steps) || []) {
        if (actionOf(step) === 'actions/upload-artifact' && step.with && step.with.name) {
          expandMatrix(step.with.name, jobs[need]).forEach((name) => uploaded.add(name));
        }
      }
    }
    for (const step of job.steps || []) {
      if (actionOf(step) !== 'actions/download-artifact') continue;
      const name = step.with && step.with.name;
      if (!name) {
        faults.push(`job ${id}: a download names no artifact`);
      } else if (!uploaded.has(name)) {
        faults.push(`job ${id}: downloads the artifact "${name}", which no job it needs uploads (${[...uploaded].join(', ') || 'none'})`);
      }
    }
  }
}

async function main() {
  const [root, ...files] = process.argv.slice(2).map((arg) => path.resolve(arg));
  if (!root || files.length === 0) throw new Error('usage: check.mjs ROOT WORKFLOW...');
  const load = createRequire(path.join(folder, 'package.json'));
  register('./json-modules.mjs', import.meta.url);
  const parser = await import(pathToFileURL(path.join(folder, 'node_modules/@actions/workflow-parser/dist/index.js')).href);
  const parserVersion = JSON.parse(fs.readFileSync(path.join(folder, 'node_modules/@actions/workflow-parser/package.json'), 'utf8')).version;
  const YAML = load('yaml');
  const guide = readGuide(root);
  const modes = indexModes(root);
  let status = 0;
  for (const file of files) {
    const content = fs.readFileSync(file, 'utf8');
    const faults = [];
    const parsed = parser.parseWorkflow({ name: path.basename(file), content }, new parser.NoOperationTraceWriter());
    if (parsed.value) {
      await parser.convertWorkflowTemplate(parsed.context, parsed.value);
    }
    for (const error of parsed.context.errors.getErrors()) {
      faults.push(`parser: ${error.message}`);
    }
    let workflow = null;
    try {
      workflow = YAML.parse(content);
    } catch (error) {
      faults.push(`not YAML: ${error.message}`);
    }
    if (workflow && typeof workflow === 'object') {
      checkRules(root, workflow, guide, modes, faults);
    }
    if (faults.length > 0) {
      status = 1;
      console.log(`${file}: rejected:`);
      for (const fault of faults) console.log(`  ${fault}`);
    } else {
      console.log(`${file}: accepted by @actions/workflow-parser ${parserVersion}; ` +
                  `${Object.keys(workflow.jobs).length} jobs, every step runs a script of the project or the commands of ${guide.file}`);
    }
  }
  return status;
}

main().then((status) => process.exit(status), (error) => {
  console.error(`check.mjs: ${error.message}`);
  process.exit(2);
});
