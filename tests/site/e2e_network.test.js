// The browser client over real networks, in headless Chromium against the real server: walking
// speed and a building order with Chrome's own latency emulation, a server stopped and started again on the same data
// folder under an open page, clicks while it is away, an action whose answer never came, and a
// login retried while the server's password checks are busy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as T from '../../site/assets/terrain.js';
import {
  TestServer, chooseBuildSpot, chooseStraightWalk, chooseTree, clickWorld, emulateLatency, enterGame, launch, measureWalk, missing,
} from './harness.js';

const PASSWORD = 'player-pass-123';
const RESTART_TEXT = 'Сервер перезапускался, и вход сбросился. Войдите снова: путь и события вернутся.';
const OFFLINE_REFUSAL = 'Нет связи с сервером: действие не отправлено. Нажмите ещё раз, когда связь вернётся.';
const UNKNOWN_OUTCOME = 'Связь оборвалась во время действия: неизвестно, выполнено ли оно. '
  + 'Повторно оно не отправляется — проверьте склад, когда связь вернётся.';

/** Only faults of the page count: the browser's own lines about refused or failed requests do not. @param {string[]} problems */
function pageFaults(problems) {
  return problems.filter((p) => !/Failed to load resource/.test(p)).join('\n');
}

/** Counts the page's requests to one API path. @param {import('playwright-core').Page} page @param {string} path */
function countRequests(page, path) {
  const counter = { n: 0 };
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === path) counter.n++;
  });
  return counter;
}

/** Waits until the page has had `n` more answered polls. @param {import('playwright-core').Page} page @param {number} n */
async function polls(page, n) {
  for (let i = 0; i < n; i++) await page.waitForResponse((r) => r.url().endsWith('/api/state'), { timeout: 20000 });
}

test('walking speed holds up under emulated round-trip latency', { skip: missing, timeout: 240000 }, async () => {
  const server = new TestServer();
  await server.start();
  const { browser, context, watch, problems } = await launch(server);
  try {
    // Generous floors: the server allows 6 u/s; the benchmark holds the real goals.
    for (const [latency, floor] of [[0, 4], [200, 3.5], [400, 3]]) {
      const login = `Walk_${latency}`;
      assert.equal((await server.post('/api/register', { login, password: PASSWORD })).status, 200);
      const page = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
      watch(page, login);
      const cdp = await emulateLatency(page, latency);
      const token = await enterGame(page, server.base, login, PASSWORD, false);
      await polls(page, 3);
      if (latency === 400) {
        // A building order gets there and is carried out on a slow link too.
        const spot = chooseBuildSpot(await server.snapshot(token));
        assert.ok(spot, 'no free spot for a tent');
        await page.click('[data-build="tent"]');
        await clickWorld(page, await server.snapshot(token), spot);
        await page.waitForFunction(() => document.getElementById('buildings')?.textContent?.includes('Палатка'), undefined, { timeout: 30000 });
        await page.waitForFunction(() => document.getElementById('task')?.textContent === '');
      }
      const speed = await measureWalk(page, server, token, 28, 30000);
      console.log(`walking at ${latency} ms round trip: ${speed.toFixed(2)} u/s`);
      assert.ok(speed >= floor, `${speed.toFixed(2)} u/s at ${latency} ms`);
      assert.equal(await page.getAttribute('#map', 'data-refused-moves'), null);
      await cdp.detach();
      await page.close();
    }
    assert.equal(pageFaults(problems), '');
  } finally {
    await browser.close();
    await server.close();
  }
});

test('a restarted server: outage banner, refused clicks, the restart told apart, walk and events back', { skip: missing, timeout: 240000 }, async () => {
  const server = new TestServer();
  await server.start();
  const login = 'Restart_e2e';
  assert.equal((await server.post('/api/register', { login, password: PASSWORD })).status, 200);
  const { browser, context, watch, problems } = await launch(server);
  const page = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
  watch(page, login);
  const actions = countRequests(page, '/api/action');
  try {
    let token = await enterGame(page, server.base, login, PASSWORD, false);
    // An event to find again later: the page itself refuses to place a tower it cannot pay for.
    await page.focus('[data-build="tower"]');
    await page.keyboard.press('Enter');
    await page.keyboard.press('KeyE');
    await page.waitForFunction(() => document.getElementById('notices')?.textContent?.includes('Не хватает 3 камня'));
    await page.keyboard.press('Escape');

    // A reload in the middle of a walk takes the walk up again.
    let s = await server.snapshot(token);
    const goal = chooseStraightWalk(s, 28);
    assert.ok(goal);
    await clickWorld(page, s, goal);
    await page.waitForFunction((start) => {
      const where = document.getElementById('where')?.textContent ?? '';
      return where !== '' && where !== start;
    }, `${s.x.toFixed(1)}, ${s.z.toFixed(1)}`);
    await page.reload();
    await page.waitForFunction(() => document.getElementById('task')?.textContent === 'Продолжаем путь к цели');
    assert.match(await page.textContent('#notices') ?? '', /Не хватает 3 камня/);

    // The server stops mid-walk: a banner over the map, the buttons off with the reason.
    await server.stop();
    await page.waitForSelector('#offline:not([hidden])', { timeout: 20000 });
    assert.equal(await page.isDisabled('#btn-sell'), true);
    assert.equal(await page.getAttribute('#btn-sell', 'title'), OFFLINE_REFUSAL);
    assert.equal(await page.textContent('#task'), 'Продолжаем путь к цели');
    // A click on a disabled button does nothing; a click on a tree is refused in the event list.
    await page.click('#btn-sell', { force: true });
    s = { ...s, ...(await page.evaluate(() => {
      const [x, z] = (document.getElementById('where')?.textContent ?? '').split(',').map(Number);
      return { x, z };
    })) };
    const tree = chooseTree(s);
    assert.ok(tree);
    await clickWorld(page, s, tree);
    await page.waitForFunction((text) => document.getElementById('notices')?.firstElementChild?.textContent === text, OFFLINE_REFUSAL);
    assert.equal(await page.textContent('#task'), 'Продолжаем путь к цели');

    // Back on the same data folder: every session is gone, and the page says why.
    await server.start({ samePort: true });
    await page.waitForSelector('#login:not([hidden])', { timeout: 20000 });
    assert.equal(await page.textContent('#login-error'), RESTART_TEXT);
    assert.equal(await page.inputValue('#login-name'), login);
    assert.equal(await page.inputValue('#login-pass'), '');

    // Logged in again: the walk and the event list come back, and the walk reaches its goal.
    await page.fill('#login-pass', PASSWORD);
    await page.click('#btn-login');
    await page.waitForSelector('#game:not([hidden])');
    await page.waitForFunction(() => document.getElementById('task')?.textContent === 'Продолжаем путь к цели');
    assert.match(await page.textContent('#notices') ?? '', /Не хватает 3 камня/);
    assert.match(await page.textContent('#notices') ?? '', new RegExp(OFFLINE_REFUSAL.slice(0, 30)));
    await page.waitForFunction(() => document.getElementById('task')?.textContent === '', undefined, { timeout: 30000 });
    token = /** @type {string} */ (await page.evaluate(() => sessionStorage.getItem('orvane.token')));
    s = await server.snapshot(token);
    assert.ok(T.distance(s.x, s.z, goal.x, goal.z) <= 1.6, `stopped at ${s.x},${s.z}, goal ${goal.x},${goal.z}`);
    // Nothing clicked during the outage was sent, then or later.
    assert.equal(actions.n, 0);
    assert.equal(pageFaults(problems), '');
  } catch (e) {
    console.error(server.log);
    console.error(`notices: ${await page.locator('#notices').textContent().catch(() => '')}`);
    throw e;
  } finally {
    await browser.close();
    await server.close();
  }
});

test('an action whose answer is lost is reported and never sent twice; a busy login is retried', { skip: missing, timeout: 120000 }, async () => {
  const server = new TestServer();
  await server.start();
  const login = 'Lossy_e2e';
  assert.equal((await server.post('/api/register', { login, password: PASSWORD })).status, 200);
  const { browser, context, watch, problems } = await launch(server);
  const page = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
  watch(page, login);
  try {
    // Two answers «Повторите через секунду», then the real one: the page keeps trying and says so.
    let busy = 2;
    const logins = countRequests(page, '/api/login');
    await page.route('**/api/login', (route) => {
      if (busy-- > 0) return route.fulfill({ status: 429, contentType: 'application/json', body: '{"error":"Повторите через секунду"}' });
      return route.continue();
    });
    await page.goto(`${server.base}/`);
    await page.fill('#login-name', login);
    await page.fill('#login-pass', PASSWORD);
    const retried = page.waitForFunction(() => document.getElementById('login-error')?.textContent?.startsWith('Сервер занят проверкой паролей, пробуем ещё раз…'));
    await page.click('#btn-login');
    await retried;
    await page.waitForSelector('#game:not([hidden])', { timeout: 15000 });
    assert.equal(logins.n, 3);

    // Any other refusal is shown at once, without a second try.
    await page.click('#btn-logout');
    await page.waitForSelector('#login:not([hidden])');
    await page.unroute('**/api/login');
    await page.route('**/api/login', (route) => route.fulfill({
      status: 429, contentType: 'application/json', body: '{"error":"Слишком много попыток. Повторите через минуту."}',
    }));
    const before = logins.n;
    await page.fill('#login-pass', PASSWORD);
    await page.click('#btn-login');
    await page.waitForFunction(() => document.getElementById('login-error')?.textContent === 'Слишком много попыток. Повторите через минуту.');
    assert.equal(logins.n, before + 1);
    await page.unroute('**/api/login');
    await enterGame(page, server.base, login, PASSWORD, false);

    // The link breaks while an action is out: the page says its fate is unknown and does not resend it.
    const actions = countRequests(page, '/api/action');
    await page.route('**/api/action', (route) => route.abort('failed'), { times: 1 });
    await page.click('#btn-pvp');
    await page.waitForFunction((text) => document.getElementById('notices')?.textContent?.includes(text), UNKNOWN_OUTCOME);
    await page.waitForSelector('#offline', { state: 'hidden', timeout: 20000 });
    await polls(page, 4);
    assert.equal(actions.n, 1);
    assert.equal(await page.isDisabled('#btn-pvp'), false);

    // Carried out but not yet saved (202, the server's disk failing): shown so, never resent.
    await page.route('**/api/action', async (route) => {
      const real = await route.fetch();
      await route.fulfill({ response: real, status: real.status() === 200 ? 202 : real.status() });
    }, { times: 1 });
    await page.click('#btn-pvp');
    await page.waitForFunction((text) => document.getElementById('notices')?.textContent?.includes(text),
      'Сделано, но пока не сохранено');
    await polls(page, 4);
    assert.equal(actions.n, 2);
    assert.equal(pageFaults(problems), '');
  } finally {
    await browser.close();
    await server.close();
  }
});

test('a hidden tab walks on, polls rarely when nothing goes on, and catches up when shown', { skip: missing, timeout: 120000 }, async () => {
  const server = new TestServer();
  await server.start();
  const login = 'Hidden_e2e';
  assert.equal((await server.post('/api/register', { login, password: PASSWORD })).status, 200);
  const { browser, context, watch, problems } = await launch(server);
  const ctx = await context({ viewport: { width: 1440, height: 900 } });
  // Headless Chromium never hides a tab by itself: the page is told so as a browser would.
  await ctx.addInitScript(() => {
    Object.defineProperty(document, 'hidden', { get: () => !!(/** @type {any} */ (window).testHidden) });
  });
  const page = await ctx.newPage();
  watch(page, login);
  /** @param {boolean} hidden */
  const setHidden = (hidden) => page.evaluate((h) => {
    /** @type {any} */ (window).testHidden = h;
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  try {
    const token = await enterGame(page, server.base, login, PASSWORD, false);
    let s = await server.snapshot(token);
    const goal = chooseStraightWalk(s, 20);
    assert.ok(goal);
    await clickWorld(page, s, goal);
    await setHidden(true);
    await page.waitForFunction((g) => {
      const [x, z] = (document.getElementById('where')?.textContent ?? '').split(',').map(Number);
      return Math.hypot(x - g.x, z - g.z) < 0.2;
    }, goal, { timeout: 30000 });
    s = await server.snapshot(token);
    assert.ok(T.distance(s.x, s.z, goal.x, goal.z) < 0.1);

    // Standing with idle workers: polls seconds apart.
    const at = [];
    while (at.length < 3) {
      await page.waitForRequest((r) => r.url().endsWith('/api/state'), { timeout: 20000 });
      at.push(Date.now());
    }
    assert.ok(at[2] - at[1] >= 3000, `hidden idle polls ${at[2] - at[1]} ms apart`);
    const caughtUp = page.waitForRequest((r) => r.url().endsWith('/api/state'), { timeout: 2500 });
    await setHidden(false);
    await caughtUp;
    assert.equal(pageFaults(problems), '');
  } finally {
    await browser.close();
    await server.close();
  }
});

test('the login form works before the game has come; a game that failed to come is told, and a reload goes straight in', { skip: missing, timeout: 120000 }, async () => {
  const server = new TestServer();
  await server.start();
  const login = 'Early_e2e';
  assert.equal((await server.post('/api/register', { login, password: PASSWORD })).status, 200);
  const { browser, context, watch, problems } = await launch(server);
  const page = await (await context({ viewport: { width: 390, height: 844 }, hasTouch: true })).newPage();
  watch(page, login);
  try {
    // The game's first module is held back, then cut off: the form must not wait for it.
    /** @type {() => void} */
    let release = () => {};
    const held = new Promise((r) => { release = () => r(undefined); });
    let asked = 0;
    await page.route('**/assets/game.js', async (route) => {
      asked++;
      if (asked === 1) {
        await held;
        await route.abort('connectionreset');
      } else {
        await route.continue();
      }
    });
    await page.goto(`${server.base}/`);
    await page.waitForSelector('#login:not([hidden])');
    await page.fill('#login-name', login);
    await page.fill('#login-pass', PASSWORD);
    await page.click('#btn-login');
    await page.waitForFunction(() => sessionStorage.getItem('orvane.token'));
    assert.equal(asked, 1, 'the game is asked for while the player types');
    release();
    await page.waitForFunction(() => document.getElementById('login-error')?.textContent?.includes('игра не загрузилась'));
    assert.equal(await page.isHidden('#game'), true);

    // The session was kept: a reload fetches the game again and goes straight in.
    await page.reload();
    await page.waitForFunction((name) => document.getElementById('who')?.textContent === name, login);
    assert.equal(asked, 2);
    // The parts that come after the game is on screen arrive and work: the guide shows its first goal.
    await page.waitForSelector('#guide:not([hidden])');
    assert.match(await page.textContent('#guide') ?? '', /Цель 1 из/);
    assert.equal(pageFaults(problems.filter((p) => !/game\.js/.test(p))), '');
  } finally {
    await browser.close();
    await server.close();
  }
});
