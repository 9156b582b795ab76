// The browser client against the real server in headless Chromium: a player registers, walks to a
// tree chosen from the seed and fells it, builds a tent and opens the market board; an
// administrator grants an item, sees the log line, and the player's page shows the new stock.
// The pages must run without a console error and without a Content-Security-Policy violation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as T from '../../site/assets/terrain.js';
import { planPath } from '../../site/assets/walk.js';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BINARY = resolve(ROOT, process.env.ORVANE_BINARY ?? 'build/orvane');
const CHROMIUM = process.env.ORVANE_CHROMIUM ?? '/usr/bin/chromium';
const ARTIFACTS = join(ROOT, 'test-artifacts');
const ADMIN = 'Boss_admin';
const ADMIN_PASSWORD = 'admin-pass-123';
const PLAYER = 'Scout_e2e';
const PLAYER_PASSWORD = 'player-pass-123';

const missing = !existsSync(BINARY) ? `no server binary at ${BINARY}` : !existsSync(CHROMIUM) ? `no Chromium at ${CHROMIUM}` : '';

/** @returns {Promise<number>} */
function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const addr = s.address();
      const port = typeof addr === 'object' && addr ? addr.port : 0;
      s.close(() => res(port));
    });
  });
}

/** @param {string} base */
async function waitForServer(base) {
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(`${base}/api/status`);
      if (r.ok) return;
    } catch {
      // not up yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('server did not start');
}

/** @param {string} base @param {string} token */
async function snapshot(base, token) {
  const r = await fetch(`${base}/api/state`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: '{}' });
  assert.equal(r.status, 200);
  return /** @type {any} */ (await r.json());
}

/** A tree near the camp that a walk reaches, chosen from the seed. @param {any} s */
function chooseTree(s) {
  const ci = Math.trunc(s.camp.x / 5), cj = Math.trunc(s.camp.z / 5);
  /** @type {{x: number, z: number, key: string} | null} */
  let best = null;
  let bestD = Infinity;
  for (let i = ci - 4; i <= ci + 4; i++) {
    for (let j = cj - 4; j <= cj + 4; j++) {
      const r = T.resource(i, j, s.seed);
      if (r.kind !== 'wood' || T.riverGap(s.seed, r.x, r.z) < T.RESOURCE_MIN_GAP) continue;
      const d = T.distance(r.x, r.z, s.x, s.z);
      if (d < 4 || d >= bestD) continue;
      if (!planPath(s.seed, s, r, { x: 0, z: 0 })) continue;
      best = { x: r.x, z: r.z, key: T.resourceKey(i, j) };
      bestD = d;
    }
  }
  return best;
}

/** A free spot for a tent inside the camp. @param {any} s */
function chooseTentSpot(s) {
  for (let r = 3; r <= 9; r += 1) {
    for (let a = 0; a < 16; a++) {
      const x = s.camp.x + r * Math.cos((a * Math.PI) / 8), z = s.camp.z + r * Math.sin((a * Math.PI) / 8);
      if (!T.validPoint(x, z) || T.riverGap(s.seed, x, z) < T.BUILD_MIN_GAP + 0.2) continue;
      if (s.buildings.some((/** @type {any} */ b) => T.distance(x, z, b.x, b.z) < 2.6)) continue;
      if (!T.walkable(s.seed, x, z, 0, 0) || !planPath(s.seed, s, { x, z }, { x: 0, z: 0 })) continue;
      return { x, z };
    }
  }
  return null;
}

/**
 * Clicks the map at a world point, as the page draws it centred on the player.
 * @param {import('playwright-core').Page} page @param {{x: number, z: number}} me @param {{x: number, z: number}} at
 */
async function clickWorld(page, me, at) {
  const box = await page.locator('#map').boundingBox();
  assert.ok(box);
  const scale = 16;
  await page.locator('#map').click({ position: { x: (at.x - me.x) * scale + box.width / 2, y: (at.z - me.z) * scale + box.height / 2 } });
}

/** @param {import('playwright-core').Page} page @param {string} item */
async function stockOf(page, item) {
  const text = await page.locator('#stock tr', { hasText: item }).locator('td.num').textContent();
  return Number((text ?? '').split('/')[0].trim());
}

test('a player and an administrator use the site in a real browser', { skip: missing || false, timeout: 240000 }, async () => {
  const { chromium } = await import('playwright-core');
  mkdirSync(ARTIFACTS, { recursive: true });
  const work = mkdtempSync(join(tmpdir(), 'orvane-e2e-'));
  const data = join(work, 'data');
  const made = spawnSync(BINARY, ['-data', data, '-create-admin', ADMIN], {
    env: { ...process.env, ORVANE_ADMIN_PASSWORD: ADMIN_PASSWORD },
    encoding: 'utf8',
  });
  assert.equal(made.status, 0, made.stderr);

  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const server = spawn(BINARY, ['-addr', `127.0.0.1:${port}`, '-data', data, '-site', join(ROOT, 'site'), '-downloads', join(work, 'downloads')], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let serverLog = '';
  server.stderr?.on('data', (d) => {
    serverLog += d;
  });
  const context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 800 },
  });
  /** @type {string[]} */
  const problems = [];
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  /** @param {import('playwright-core').Page} page @param {string} name */
  const watch = (page, name) => {
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`${name}: ${m.text()}`);
    });
    page.on('pageerror', (e) => problems.push(`${name}: ${e.message}`));
  };

  const page = context.pages()[0] ?? (await context.newPage());
  try {
    await waitForServer(base);

    // The player registers and sees the map.
    watch(page, 'player');
    await page.goto(`${base}/`);
    await page.fill('#login-name', PLAYER);
    await page.fill('#login-pass', PLAYER_PASSWORD);
    await page.click('#btn-register');
    await page.waitForSelector('#game:not([hidden])');
    await page.waitForFunction((name) => document.getElementById('who')?.textContent === name, PLAYER);
    await page.waitForTimeout(800);
    await page.screenshot({ path: join(ARTIFACTS, 'player-map.png') });

    const token = /** @type {string} */ (await page.evaluate(() => sessionStorage.getItem('orvane.token')));
    assert.match(token, /^[0-9a-f]{48}$/);
    let s = await snapshot(base, token);

    // A few steps with the keyboard move the player.
    await page.locator('#map').focus();
    const start = { x: s.x, z: s.z };
    for (const key of ['KeyD', 'KeyS']) {
      await page.keyboard.down(key);
      await page.waitForTimeout(900);
      await page.keyboard.up(key);
    }
    await page.waitForTimeout(500);
    s = await snapshot(base, token);
    assert.ok(T.distance(s.x, s.z, start.x, start.z) > 1, `keyboard moved ${JSON.stringify(start)} -> ${s.x},${s.z}`);

    // Walk to a tree chosen from the seed and fell it.
    const tree = chooseTree(s);
    assert.ok(tree, 'no reachable tree near the camp');
    const woodBefore = await stockOf(page, 'Древесина');
    await clickWorld(page, s, tree);
    await page.waitForFunction((before) => {
      const row = [...document.querySelectorAll('#stock tr')].find((r) => r.textContent?.includes('Древесина'));
      return Number(row?.querySelector('td.num')?.textContent?.split('/')[0]) > before;
    }, woodBefore, { timeout: 60000 });
    await page.screenshot({ path: join(ARTIFACTS, 'player-gathered.png') });
    s = await snapshot(base, token);
    assert.ok(T.distance(s.x, s.z, tree.x, tree.z) <= 2.95);

    // Build a tent at a free spot of the camp, placed on the map.
    const spot = chooseTentSpot(s);
    assert.ok(spot, 'no free spot for a tent');
    await page.click('[data-build="tent"]');
    await page.waitForTimeout(400);
    s = await snapshot(base, token);
    await clickWorld(page, s, spot);
    await page.waitForFunction(() => document.getElementById('buildings')?.textContent?.includes('Палатка'), undefined, { timeout: 60000 });
    await page.screenshot({ path: join(ARTIFACTS, 'player-tent.png') });

    // Open the market board.
    await page.click('#btn-market');
    await page.waitForSelector('#market[open]');
    await page.fill('#offer-amount', '2');
    await page.selectOption('#offer-give', 'wood');
    await page.fill('#offer-price', '1');
    await page.selectOption('#offer-want', 'coins');
    await page.click('#btn-offer');
    await page.locator('#offers tr', { hasText: '2 древесина' }).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'player-market.png') });
    await page.locator('#offers tr').getByRole('button', { name: 'Снять' }).click();
    await page.waitForSelector('#offers-empty:not([hidden])');
    await page.click('#btn-market-close');

    // Give the first worker a job from its list.
    await page.locator('#units li').first().locator('select').selectOption('forage');
    await page.waitForFunction(() => document.getElementById('notices')?.textContent?.includes('Задание назначено.'));

    // Walk into the nearest cave, break an ore vein, and come back out.
    await page.click('#btn-cave');
    await page.waitForFunction(() => document.getElementById('where')?.textContent?.includes('в пещере'), undefined, { timeout: 90000 });
    s = await snapshot(base, token);
    const vein = T.oreAt(0, s.seed, s.cave.x, s.cave.z);
    const oreName = vein.kind === 'copper' ? 'Медная руда' : 'Железная руда';
    await page.waitForTimeout(400);
    s = await snapshot(base, token);
    await clickWorld(page, s, vein);
    await page.waitForFunction((name) => {
      const row = [...document.querySelectorAll('#stock tr')].find((r) => r.textContent?.includes(name));
      return Number(row?.querySelector('td.num')?.textContent?.split('/')[0]) > 0;
    }, oreName, { timeout: 60000 });
    await page.screenshot({ path: join(ARTIFACTS, 'player-cave.png') });
    await page.click('#btn-cave');
    await page.waitForFunction(() => !document.getElementById('where')?.textContent?.includes('в пещере'), undefined, { timeout: 60000 });
    const stoneBefore = await stockOf(page, 'Камень');

    // The administrator grants stone; the log shows it and the player's stock follows.
    const admin = await context.newPage();
    watch(admin, 'admin');
    await admin.goto(`${base}/admin`);
    await admin.fill('#login-name', ADMIN);
    await admin.fill('#login-pass', ADMIN_PASSWORD);
    await admin.click('#btn-login');
    const row = admin.locator(`tr[data-login="${PLAYER.toLowerCase()}"]`);
    await row.waitFor();
    await row.locator('input[type="number"]').fill('7');
    await row.locator('select').selectOption('stone');
    await row.getByRole('button', { name: 'Выдать' }).click();
    const line = `Выдано 7 stone игроку ${PLAYER}`;
    await admin.waitForFunction((text) => document.getElementById('answer')?.textContent === text, line);
    await admin.waitForFunction((text) => document.getElementById('audit')?.firstElementChild?.textContent?.endsWith(` · ${text}`), line);
    const audit = await admin.locator('#audit li').first().textContent();
    assert.match(audit ?? '', new RegExp(`^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d UTC · ${ADMIN} · ${line}$`));
    await admin.screenshot({ path: join(ARTIFACTS, 'admin.png'), fullPage: true });

    await page.bringToFront();
    await page.waitForFunction((want) => {
      const row = [...document.querySelectorAll('#stock tr')].find((r) => r.textContent?.includes('Камень'));
      return Number(row?.querySelector('td.num')?.textContent?.split('/')[0]) === want;
    }, stoneBefore + 7, { timeout: 15000 });
    await page.screenshot({ path: join(ARTIFACTS, 'player-granted.png') });

    assert.deepEqual(problems, []);

    // Pausing play shows the paused game on the player's page; reopening brings the map back.
    // The browser itself logs each refused poll (status 423) while the game is paused; those
    // lines are the expected answers, not faults of the page.
    await admin.bringToFront();
    await admin.click('#btn-multiplayer');
    await admin.waitForFunction(() => document.getElementById('answer')?.textContent === 'Многопользовательская игра приостановлена');
    await page.bringToFront();
    await page.waitForSelector('#paused:not([hidden])', { timeout: 15000 });
    assert.equal(await page.textContent('#paused-text'), 'Многопользовательская игра приостановлена');
    await page.screenshot({ path: join(ARTIFACTS, 'player-paused.png') });
    await admin.bringToFront();
    await admin.click('#btn-multiplayer');
    await admin.waitForFunction(() => document.getElementById('answer')?.textContent === 'Открыта многопользовательская игра');
    await page.bringToFront();
    await page.waitForSelector('#paused', { state: 'hidden', timeout: 15000 });
    /** @type {string[]} */
    const paused = problems.splice(0);
    assert.ok(paused.every((line) => line === 'player: Failed to load resource: the server responded with a status of 423 (Locked)'), paused.join('\n'));

    // Every move the page sent was taken by the server.
    assert.equal(await page.getAttribute('#map', 'data-refused-moves'), null);

    await page.click('#btn-logout');
    await page.waitForSelector('#login:not([hidden])');

    assert.deepEqual(problems, []);
  } catch (e) {
    console.error(serverLog);
    console.error(`player notices: ${await page.locator('#notices').textContent().catch(() => '')}`);
    throw e;
  } finally {
    await context.close();
    server.kill('SIGTERM');
    await new Promise((r) => server.once('exit', r));
    rmSync(work, { recursive: true, force: true });
  }
});
