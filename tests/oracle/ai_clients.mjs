// Asks the providers' own official clients the questions our requests ask, so
// a test can compare the requests both sent to one double and what each made
// of the double's answers. Retries are off: one request per call.
//
// stdin:  {"calls": [{"client": "anthropic" | "openai" | "google",
//                     "base": the double's base address (OpenAI's with "/v1"),
//                     "key", "model", "system", "user" (text or content parts),
//                     "max_tokens" (optional), "json": bool (optional),
//                     "kind": "chat" (default) | "models" | "image", "prompt" (image)}, ...]}
// stdout: {"results": [{"ok": true, "text": the reply text the client gives}
//                      | {"ok": true, "ids": [...]} | {"ok": true, "b64": ..., "mime" (Google)}
//                      | {"ok": false, "status": HTTP status or null, "message": the provider's
//                         error message when the client found one}, ...]}

import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';
import { GoogleGenAI } from '@google/genai';
import { runDirectly } from './direct.mjs';

const errorOf = (e) => ({
  ok: false,
  status: typeof e?.status === 'number' ? e.status : null,
  message: e?.error?.error?.message ?? e?.error?.message ?? null,
});

async function anthropic(call) {
  const client = new Anthropic({ apiKey: call.key, baseURL: call.base, maxRetries: 0 });
  if (call.kind === 'models') {
    const page = await client.models.list({ limit: 100 });
    return { ok: true, ids: page.data.map((m) => m.id) };
  }
  const message = await client.messages.create({
    model: call.model,
    max_tokens: call.max_tokens,
    system: call.system,
    messages: [{ role: 'user', content: call.user }],
  });
  const first = message.content?.[0];
  return { ok: true, text: typeof first?.text === 'string' ? first.text : '' };
}

async function openai(call) {
  const client = new OpenAI({ apiKey: call.key, baseURL: call.base, maxRetries: 0 });
  if (call.kind === 'models') {
    const page = await client.models.list();
    return { ok: true, ids: page.data.map((m) => m.id) };
  }
  if (call.kind === 'image') {
    const image = await client.images.generate({ model: call.model, prompt: call.prompt, size: '1024x1024', n: 1 });
    return { ok: true, b64: image.data?.[0]?.b64_json ?? null };
  }
  const body = {
    model: call.model,
    messages: [{ role: 'system', content: call.system }, { role: 'user', content: call.user }],
  };
  if (call.max_tokens !== undefined) body.max_tokens = call.max_tokens;
  if (call.json) body.response_format = { type: 'json_object' };
  const completion = await client.chat.completions.create(body);
  const content = completion.choices?.[0]?.message?.content;
  return { ok: true, text: typeof content === 'string' ? content : '' };
}

async function google(call) {
  const ai = new GoogleGenAI({ apiKey: call.key, httpOptions: { baseUrl: call.base } });
  if (call.kind === 'models') {
    const pager = await ai.models.list({ config: { pageSize: 200 } });
    return { ok: true, ids: pager.page.map((m) => m.name) };
  }
  if (call.kind === 'image') {
    const response = await ai.models.generateContent({
      model: call.model,
      contents: [{ parts: [{ text: call.prompt }] }],
      config: { responseModalities: ['TEXT', 'IMAGE'] },
    });
    const part = response.candidates?.[0]?.content?.parts?.find((p) => p.inlineData);
    return { ok: true, b64: part?.inlineData?.data ?? null, mime: part?.inlineData?.mimeType ?? null };
  }
  const config = { systemInstruction: { parts: [{ text: call.system }] } };
  if (call.max_tokens !== undefined) config.maxOutputTokens = call.max_tokens;
  if (call.json) config.responseMimeType = 'application/json';
  const response = await ai.models.generateContent({
    model: call.model,
    contents: [{ role: 'user', parts: typeof call.user === 'string' ? [{ text: call.user }] : call.user }],
    config,
  });
  const text = response.candidates?.[0]?.content?.parts?.[0]?.text;
  return { ok: true, text: typeof text === 'string' ? text : '' };
}

const clients = { anthropic, openai, google };

export async function respond(text) {
  const input = JSON.parse(text);
  const results = [];
  for (const call of input.calls) {
    try {
      results.push(await clients[call.client](call));
    } catch (e) {
      results.push(errorOf(e));
    }
  }
  return JSON.stringify({ results });
}

await runDirectly(import.meta, respond);
