// Two players whose camps are far apart find each other on the world overview and talk: the
// directory marks the other camp and lists it by name with a walk there in legs, the chat carries
// their messages both ways as plain text with unread counts, a player hides the other in their
// own view, and a moderator deletes a message on the admin page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, TestServer, enterGame, launch, missing } from './harness.js';

const ANN = 'Ann_e2e';
const BOB = 'Bob_e2e';
const PASSWORD = 'player-pass-123';
const WORLD_SIZE = 2500;

test('two players far apart find each other on the world map and exchange messages', { skip: missing, timeout: 180000 }, async () => {
  const server = new TestServer();
  server.createAdmin('Moder_e2e', 'admin-pass-123');
  await server.start();
  for (const login of [ANN, BOB]) assert.equal((await server.post('/api/register', { login, password: PASSWORD })).status, 200);
  const { browser, context, watch, problems } = await launch(server);
  try {
    const ann = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
    const bob = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
    watch(ann, 'ann');
    watch(bob, 'bob');
    const annToken = await enterGame(ann, server.base, ANN, PASSWORD, false);
    const bobToken = await enterGame(bob, server.base, BOB, PASSWORD, false);
    // The chat comes after the game is on screen; its first answer is the history, and only what
    // is written after it counts as unread.
    await bob.waitForSelector('#chat-log:not([aria-busy])', { state: 'attached' });
    const annState = await server.snapshot(annToken);
    const bobState = await server.snapshot(bobToken);
    const apart = Math.hypot(annState.camp.x - bobState.camp.x, annState.camp.z - bobState.camp.z);
    assert.ok(apart > 100, `camps only ${apart} apart`);
    assert.ok(!annState.players.some((/** @type {any} */ p) => p.login === 'bob_e2e'), 'Bob is out of Ann\'s sight');

    // The whole-world overview marks Bob's camp, taken from the directory.
    await ann.click('#btn-minimap-scale');
    await ann.fill('#dir-search', 'bob');
    const row = ann.locator('#dir-results li[data-login="bob_e2e"]');
    await row.waitFor();
    assert.match(await row.textContent() ?? '', /Bob_e2e · ур\. 1/);
    await ann.waitForFunction((camp) => {
      const c = /** @type {HTMLCanvasElement} */ (document.getElementById('minimap'));
      const k = c.width / 2500;
      const [r, g, b] = c.getContext('2d')?.getImageData(Math.round(camp.x * k), Math.round(camp.z * k), 1, 1).data ?? [];
      return r > 200 && g > 100 && g < 170 && b < 100;  // an orange mark: another player's camp
    }, { x: bobState.camp.x, z: bobState.camp.z, size: WORLD_SIZE }, { timeout: 10000 });
    await ann.screenshot({ path: join(ARTIFACTS, 'social-world-map.png') });

    // "Идти" starts a walk toward Bob's camp, in legs like every far walk.
    await row.locator('button').click();
    await ann.waitForFunction(() => document.getElementById('task')?.textContent?.includes('Идём к лагерю Bob_e2e'));

    // Ann writes; Bob reads it as text, with an unread count while the chat is out of his sight.
    const hello = 'Привет, <b>Bob</b>! Я иду к тебе';
    await ann.fill('#chat-text', hello);
    await ann.click('#chat-send');
    await bob.waitForFunction((text) => [...document.querySelectorAll('#chat-log .chat-text')].some((e) => e.textContent === text), hello, { timeout: 10000 });
    assert.equal(await bob.locator('#chat-log .chat-text b').count(), 0, 'a message is never markup');
    assert.match(await bob.textContent('#chat-log') ?? '', /\d\d:\d\d Ann_e2e: Привет/);
    assert.match(await bob.textContent('#chat-unread') ?? '', /непрочитано: 1/);

    // Bob answers from the keyboard; Ann reads it.
    await bob.fill('#chat-text', 'Жду у костра');
    await bob.press('#chat-text', 'Enter');
    await ann.waitForFunction(() => document.getElementById('chat-log')?.textContent?.includes('Bob_e2e: Жду у костра'), undefined, { timeout: 10000 });
    // The alliance channel is closed to players without an ally.
    await ann.click('#chat-tab-alliance');
    assert.match(await ann.textContent('#chat-log') ?? '', /только союзникам/);
    assert.equal(await ann.isDisabled('#chat-send'), true);
    await ann.click('#chat-tab-world');

    // Ann hides Bob in her own view; Bob still sees everything.
    await ann.click('#chat-log li[data-from="bob_e2e"] .chat-hide');
    assert.equal(await ann.locator('#chat-log li[data-from="bob_e2e"]').count(), 0);
    assert.match(await ann.textContent('#chat-hidden') ?? '', /Bob_e2e/);
    assert.equal(await bob.locator('#chat-log li[data-from="bob_e2e"]').count(), 1);

    // A moderator deletes Ann's message; it disappears from Bob's chat.
    const admin = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
    watch(admin, 'admin');
    await admin.goto(`${server.base}/admin`);
    await admin.fill('#login-name', 'Moder_e2e');
    await admin.fill('#login-pass', 'admin-pass-123');
    await admin.click('#btn-login');
    const line = admin.locator('#chat-messages tr', { hasText: 'Я иду к тебе' });
    await line.waitFor({ timeout: 10000 });
    await line.getByRole('button', { name: /Удалить/ }).click();
    await admin.waitForFunction(() => document.getElementById('chat-answer')?.textContent?.startsWith('Удалено сообщение чата от Ann_e2e'));
    await bob.waitForFunction(() => !document.getElementById('chat-log')?.textContent?.includes('Я иду к тебе'), undefined, { timeout: 10000 });
    await admin.waitForFunction(() => /Moder_e2e · Удалено сообщение чата от Ann_e2e/.test(document.getElementById('audit')?.textContent ?? ''), undefined, { timeout: 10000 });
    await bob.screenshot({ path: join(ARTIFACTS, 'social-chat.png'), fullPage: true });

    assert.equal(problems.join('\n'), '');

    // A restart keeps the chat in its own file beside the world; the deleted message stays gone.
    await browser.close();
    await server.stop();
    assert.ok(!readFileSync(join(server.data, 'world.json'), 'utf8').includes('Жду у костра'), 'the world file keeps its form');
    await server.start({ samePort: true });
    const again = await server.post('/api/login', { login: BOB, password: PASSWORD });
    const kept = await (await fetch(`${server.base}/api/chat`, { headers: { Authorization: `Bearer ${again.body.token}` } })).json();
    assert.deepEqual(kept.messages.map((/** @type {any} */ m) => `${m.name}: ${m.text}`), ['Bob_e2e: Жду у костра']);
  } catch (e) {
    console.error(server.log);
    throw e;
  } finally {
    await browser.close();
    await server.close();
  }
});
