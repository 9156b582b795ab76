// A login or registration while the server's password checks are busy: tried again for about ten
// seconds with growing waits (each try counts against the address's 16 attempts a minute), and
// every other answer ends it at once. The server is a stand-in for fetch; time is a fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ApiError } from '../../site/assets/api.js';
import { HASHING_BUSY, callRetrying } from '../../site/assets/session.js';

/** @param {number} status @param {unknown} body */
function answer(status, body) {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

/**
 * Runs callRetrying against a list of answers (the last one repeats) on a fake clock.
 * @param {Response[]} answers
 */
async function run(answers) {
  let now = 0, sent = 0;
  /** @type {number[]} */
  const shown = [];
  const saved = globalThis.fetch;
  globalThis.fetch = async () => answers[Math.min(sent++, answers.length - 1)].clone();
  try {
    const result = await callRetrying('/api/login', { login: 'a', password: 'b' }, (n) => shown.push(n), () => now, async (ms) => {
      now += ms;
    });
    return { result, sent, shown, elapsed: now };
  } catch (e) {
    return { error: e, sent, shown, elapsed: now };
  } finally {
    globalThis.fetch = saved;
  }
}

const busy = () => answer(429, { error: HASHING_BUSY });

test('busy password checks are tried again; other answers are taken at once', async (t) => {
  await t.test('two busy answers, then the login', async () => {
    const r = await run([busy(), busy(), answer(200, { admin: false, login: 'A', token: 't' })]);
    assert.deepEqual(r.result, { admin: false, login: 'A', token: 't' });
    assert.equal(r.sent, 3);
    assert.deepEqual(r.shown, [2, 3]);
  });
  await t.test('busy all along: given up within ten seconds, well inside the attempt limit', async () => {
    const r = await run([busy()]);
    assert.ok(r.error instanceof ApiError && r.error.message === HASHING_BUSY);
    assert.ok(r.elapsed <= 10000, `${r.elapsed} ms`);
    assert.ok(r.elapsed >= 5000, `gave up after ${r.elapsed} ms`);
    assert.ok(r.sent >= 4 && r.sent <= 12, `${r.sent} tries`);
  });
  for (const [label, status, error] of /** @type {const} */ ([
    ['too many attempts', 429, 'Слишком много попыток. Повторите через минуту.'],
    ['a wrong password', 401, 'Неверный логин или пароль'],
  ])) {
    await t.test(`${label}: shown at once`, async () => {
      const r = await run([answer(status, { error })]);
      assert.ok(r.error instanceof ApiError && r.error.message === error);
      assert.equal(r.sent, 1);
      assert.equal(r.elapsed, 0);
    });
  }
});
