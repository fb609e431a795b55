// What a customer's question to the shop's assistant ("/api/ask") comes back
// as, for the directory's shop sheet and the order page alike: the answer,
// else the desk's error exactly as it came (its "[AI_LIMIT]" or count prefix
// tells the customer what happened); a request that never got a readable
// answer says so in one fixed line.

export const NO_ANSWER_NOW = '지금은 답을 받을 수 없어요. 잠시 후 다시 물어봐 주세요.';

// a: {ok, status, body} as the pages' JSON fetchers give it (status 0 when
// the request itself failed). Answers {answer, text}: answer is true only
// for the assistant's own reply.
export function askResult(a) {
  const body = a?.body;
  if (!a || a.status === 0 || !body || typeof body !== 'object') return { answer: false, text: NO_ANSWER_NOW };
  if (a.ok && typeof body.answer === 'string') return { answer: true, text: body.answer };
  if (typeof body.error === 'string') return { answer: false, text: body.error };
  return { answer: false, text: NO_ANSWER_NOW };
}

export function answerLine(a) {
  return askResult(a).text;
}
