// Runs one of the repository's oracle scripts (tests/oracle/*.mjs, pinned
// packages of their own) with a JSON question on stdin.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const ORACLE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../tests/oracle');

export function oracle(script, question) {
  const run = spawnSync(process.execPath, [path.join(ORACLE, script)], {
    input: JSON.stringify(question),
    encoding: 'utf8',
    cwd: ORACLE,
  });
  if (run.status !== 0) throw new Error(`${script}: ${run.stderr}`);
  return JSON.parse(run.stdout);
}
