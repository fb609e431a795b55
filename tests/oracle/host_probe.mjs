// Not an oracle: the test of the oracle host asks it who answered.
//
// stdin (every key optional):
//   {"name": text        this question's name, for the others to wait on,
//    "wait_for": text    answers only once a question of that name has come,
//    "end_host": true    asked in the host, kills it before answering,
//    "throw_later": true throws from a timer once the answer is out}
// stdout: {"pid": the answering process, "questions": the questions this
//          module has answered so far, this one included}

import { ranDirectly, runDirectly } from './direct.mjs';

let questions = 0;
const named = new Set();
const waiting = [];

export async function respond(text) {
  const input = JSON.parse(text);
  questions += 1;
  if (input.name !== undefined) {
    named.add(input.name);
    for (const wake of waiting.splice(0)) wake();
  }
  while (input.wait_for !== undefined && !named.has(input.wait_for)) {
    await new Promise((resolve) => waiting.push(resolve));
  }
  if (input.end_host && !ranDirectly(import.meta)) process.kill(process.pid, 'SIGKILL');
  if (input.throw_later) {
    setTimeout(() => {
      throw new Error('thrown after the answer');
    }, 0);
  }
  return JSON.stringify({ pid: process.pid, questions });
}

await runDirectly(import.meta, respond);
