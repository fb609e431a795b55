// Every oracle script is a module with one export, respond(text): the question
// as the JSON text a test wrote, the answer as the text the script prints. The
// oracle host (host.mjs) imports the module once and calls it for each
// question; run as a command (`node tests/oracle/<script>`) the script still
// reads its question from standard input and prints its answer, and when it
// cannot answer it names why on standard error and exits with 1.
//
// The question stays text on both roads: some scripts read it with a JSON
// reader of their own that keeps every number as written.

import { realpathSync } from 'node:fs';
import { basename } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

// Whether the module at `meta` is the program node was started with.
export function ranDirectly(meta) {
  const program = process.argv[1];
  if (!program) return false;
  try {
    return realpathSync(program) === realpathSync(fileURLToPath(meta.url));
  } catch {
    return false;
  }
}

// Reads standard input whole, so that a character cut between two chunks
// is read as itself.
export async function readInput() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

// When the script is the program: answers its standard input and exits.
// Imported (by the host), it does nothing.
export async function runDirectly(meta, respond) {
  if (!ranDirectly(meta)) return;
  const name = basename(fileURLToPath(meta.url));
  // The exit ends whatever a script left open, as the end of its process
  // always did; it waits for the text to have left, since a pipe may take it
  // in pieces.
  let out;
  try {
    out = await respond(await readInput());
  } catch (error) {
    process.stderr.write(`${name}: ${error?.stack ?? error}\n`, () => process.exit(1));
    return;
  }
  process.stdout.write(out, (error) => process.exit(error ? 1 : 0));
}

// What a conversation script's answerLine gives for the line that ends it.
export const QUIT = Symbol('quit');

// A script that holds a conversation of command lines: `answerLine(line)` is
// the answer text of one line (null for none, QUIT to end). Run as the
// program, it answers standard input line by line as the lines come, in
// their order; the host gets the respond() this returns, which answers every
// line of one question's text.
export function lineConversation(meta, answerLine) {
  if (ranDirectly(meta)) {
    const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
    let queue = Promise.resolve();
    lines.on('line', (line) => {
      queue = queue.then(async () => {
        const said = await answerLine(line);
        if (said === QUIT) process.exit(0);
        if (said !== null) process.stdout.write(said);
      });
    });
    lines.on('close', () => {
      queue.then(() => process.exit(0));
    });
  }
  return async function respond(text) {
    let out = '';
    for (const line of text.split(/\r?\n/)) {
      const said = await answerLine(line);
      if (said === QUIT) break;
      if (said !== null) out += said;
    }
    return out;
  };
}
