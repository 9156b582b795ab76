// Shared pieces of the browser tests: the real server on a free port with its own data folder,
// headless Chromium with console and Content-Security-Policy watching, and helpers that choose
// places from the seed with the client's own terrain code.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as T from '../../site/assets/terrain.js';
import { planPath } from '../../site/assets/walk.js';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BINARY = resolve(ROOT, process.env.ORVANE_BINARY ?? 'build/orvane');
/** The site as it ships: the build makes it from site/ (bundled, minified, with gzip forms). */
export const SITE = resolve(ROOT, process.env.ORVANE_SITE ?? 'build/site');
const CHROMIUM = process.env.ORVANE_CHROMIUM ?? '/usr/bin/chromium';
export const ARTIFACTS = join(ROOT, 'test-artifacts');

/** Why the browser tests cannot run here, or false. */
export const missing = !existsSync(BINARY) ? `no server binary at ${BINARY}`
  : !existsSync(join(SITE, 'index.html')) ? `no built site at ${SITE}`
  : !existsSync(CHROMIUM) ? `no Chromium at ${CHROMIUM}` : false;

/** The server binary on a data folder; start and stop it as often as a test needs. */
export class TestServer {
  /** @param {string} [site] the folder of pages to serve */
  constructor(site = SITE) {
    this.site = site;
    this.work = mkdtempSync(join(tmpdir(), 'orvane-e2e-'));
    this.data = join(this.work, 'data');
    // A downloads folder the server is given must exist; an empty one serves no files.
    this.downloads = join(this.work, 'downloads');
    mkdirSync(this.downloads);
    this.base = '';
    this.log = '';
    /** @type {import('node:child_process').ChildProcess | null} */
    this.child = null;
  }

  /** @param {string} login @param {string} password */
  createAdmin(login, password) {
    const made = spawnSync(BINARY, ['-data', this.data, '-create-admin', login], {
      env: { ...process.env, ORVANE_ADMIN_PASSWORD: password },
      encoding: 'utf8',
    });
    assert.equal(made.status, 0, made.stderr);
  }

  /** @param {{samePort?: boolean}} [options] samePort: come back where open pages expect the server */
  async start({ samePort = false } = {}) {
    // Any free port the first time: the banner names the one taken, so parallel runs never race
    // for a port. A restart may come back on the same one, where open pages expect it.
    const addr = samePort && this.base ? new URL(this.base).host : '127.0.0.1:0';
    const child = spawn(BINARY, ['-addr', addr, '-data', this.data, '-site', this.site, '-downloads', this.downloads], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.child = child;
    const started = this.log.length;
    const port = await new Promise((resolve, reject) => {
      const seen = () => {
        const banner = /The Orvane \S+ on [^\n]*:(\d+), LAN=/.exec(this.log.slice(started));
        if (banner) resolve(Number(banner[1]));
      };
      child.stderr?.on('data', (d) => {
        this.log += d;
        seen();
      });
      child.once('exit', (code) => reject(new Error(`server exited with ${code} before listening\n${this.log}`)));
    });
    this.base = `http://127.0.0.1:${port}`;
  }

  /** Stops the server; it saves the world on the way out. */
  async stop() {
    const child = this.child;
    if (!child) return;
    this.child = null;
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
  }

  /** Changes the stored world while the server is stopped. @param {(world: any) => void} change */
  editWorld(change) {
    const file = join(this.data, 'world.json');
    const world = JSON.parse(readFileSync(file, 'utf8'));
    change(world);
    writeFileSync(file, JSON.stringify(world));
  }

  /** @param {string} path @param {unknown} body @param {string} [token] */
  async post(path, body, token) {
    /** @type {Record<string, string>} */
    const headers = { 'Content-Type': 'application/json' };
    if (token) headers.Authorization = `Bearer ${token}`;
    const r = await fetch(`${this.base}${path}`, { method: 'POST', headers, body: JSON.stringify(body) });
    return { status: r.status, body: /** @type {any} */ (await r.json()) };
  }

  /** @param {string} token */
  async snapshot(token) {
    const r = await this.post('/api/state', {}, token);
    assert.equal(r.status, 200, JSON.stringify(r.body));
    return r.body;
  }

  async close() {
    await this.stop();
    rmSync(this.work, { recursive: true, force: true });
  }
}

/**
 * Headless Chromium with a persistent profile inside the server's folder; every console error,
 * page error and policy violation lands in `problems`.
 * @param {TestServer} server
 */
export async function launch(server) {
  const { chromium } = await import('playwright-core');
  mkdirSync(ARTIFACTS, { recursive: true });
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  /** @type {string[]} */
  const problems = [];
  /** @param {import('playwright-core').BrowserContextOptions} options */
  const context = async (options) => {
    const ctx = await browser.newContext(options);
    await ctx.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
      });
    });
    return ctx;
  };
  /** @param {import('playwright-core').Page} page @param {string} name */
  const watch = (page, name) => {
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`${name}: ${m.text()}`);
    });
    page.on('pageerror', (e) => problems.push(`${name}: ${e.message}`));
  };
  return { browser, context, watch, problems, base: server.base };
}

/**
 * Logs in (or registers) on the game page and waits for the map.
 * @param {import('playwright-core').Page} page @param {string} base @param {string} login @param {string} password
 * @param {boolean} register
 */
export async function enterGame(page, base, login, password, register) {
  await page.goto(`${base}/`);
  await page.fill('#login-name', login);
  await page.fill('#login-pass', password);
  if (register) {
    await page.click('#btn-register');
    await page.fill('#login-pass2', password);
    await page.click('#btn-register');
  } else {
    await page.click('#btn-login');
  }
  await page.waitForSelector('#game:not([hidden])');
  await page.waitForFunction((name) => document.getElementById('who')?.textContent === name, login);
  return /** @type {string} */ (await page.evaluate(() => sessionStorage.getItem('orvane.token')));
}

/** A tree near the camp that a walk reaches, chosen from the seed. @param {any} s */
export function chooseTree(s) {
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

/** A free spot for a building inside the camp. @param {any} s */
export function chooseBuildSpot(s) {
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
 * A point a few units from the player with nothing to act on, that a straight walk reaches.
 * @param {any} s
 */
export function chooseOpenGround(s) {
  for (let r = 3; r <= 6; r += 0.5) {
    for (let a = 0; a < 16; a++) {
      const x = s.x + r * Math.cos((a * Math.PI) / 8), z = s.z + r * Math.sin((a * Math.PI) / 8);
      if (!T.validPoint(x, z) || !T.canTravel(s.seed, s.x, s.z, x, z, 0, 0)) continue;
      if (nearCave(s.seed, x, z)) continue;
      const i = Math.trunc(x / T.RESOURCE_CELL), j = Math.trunc(z / T.RESOURCE_CELL);
      let clear = true;
      for (let di = -1; di <= 1; di++) {
        for (let dj = -1; dj <= 1; dj++) {
          const p = T.resource(i + di, j + dj, s.seed);
          if (T.distance(x, z, p.x, p.z) < 2.5) clear = false;
        }
      }
      if (clear && !s.buildings.some((/** @type {any} */ b) => T.distance(x, z, b.x, b.z) < 2)) return { x, z };
    }
  }
  return null;
}

/** Whether a cave mouth lies within 3 units of a point. @param {number} seed @param {number} x @param {number} z */
function nearCave(seed, x, z) {
  const ci = Math.trunc(x / T.CAVE_CELL), cj = Math.trunc(z / T.CAVE_CELL);
  for (let i = ci - 1; i <= ci + 1; i++) {
    for (let j = cj - 1; j <= cj + 1; j++) {
      const e = T.caveAt(i, j, seed);
      if (T.distance(x, z, e.x, e.z) < 3) return true;
    }
  }
  return false;
}

/**
 * Where the page draws a world point, as CSS pixels inside the map; the map is centred on the
 * player at 16 pixels a unit until the player zooms or pans.
 * @param {{width: number, height: number}} box @param {{x: number, z: number}} me @param {{x: number, z: number}} at
 */
export function mapPixel(box, me, at) {
  const scale = 16;
  return { x: (at.x - me.x) * scale + box.width / 2, y: (at.z - me.z) * scale + box.height / 2 };
}

/**
 * Clicks the map at a world point.
 * @param {import('playwright-core').Page} page @param {{x: number, z: number}} me @param {{x: number, z: number}} at
 */
export async function clickWorld(page, me, at) {
  const box = await page.locator('#map').boundingBox();
  assert.ok(box);
  await page.locator('#map').click({ position: mapPixel(box, me, at) });
}

/** @param {import('playwright-core').Page} page @param {string} item */
export async function stockOf(page, item) {
  const text = await page.locator('#stock tr', { hasText: item }).locator('td.num').textContent();
  return Number((text ?? '').split('/')[0].trim());
}

/**
 * Main-thread busy share of one page over a stretch of time, from Chrome's own task accounting.
 * @param {import('playwright-core').Page} page @param {number} ms
 */
export async function busyShare(page, ms) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const read = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const get = (/** @type {string} */ name) => metrics.find((m) => m.name === name)?.value ?? 0;
    return { busy: get('TaskDuration'), at: get('Timestamp') };
  };
  const a = await read();
  await page.waitForTimeout(ms);
  const b = await read();
  await cdp.detach();
  return (b.busy - a.busy) / (b.at - a.at);
}

/**
 * A point `length` units from the player in a straight walk over open ground, inside the map's
 * view and with nothing under it that a click would act on; null when none is found.
 * @param {any} s @param {number} length
 */
export function chooseStraightWalk(s, length) {
  for (const a of [0, Math.PI, 0.3, -0.3, Math.PI - 0.3, Math.PI + 0.3, 0.6, -0.6, Math.PI - 0.6, Math.PI + 0.6]) {
    const x = s.x + length * Math.cos(a), z = s.z + length * Math.sin(a);
    if (!T.validPoint(x, z) || !T.canTravel(s.seed, s.x, s.z, x, z, 0, 0)) continue;
    const far = { ...s, x, z };
    const clear = chooseOpenGround(far);
    if (clear && T.distance(clear.x, clear.z, x, z) < 0.01) return { x, z };
    // The exact point is busy: a nearby open one on the same straight line will do.
    if (clear && T.canTravel(s.seed, s.x, s.z, clear.x, clear.z, 0, 0) && T.distance(s.x, s.z, clear.x, clear.z) > length - 2) {
      return clear;
    }
  }
  return null;
}

/**
 * Sets Chrome's own network emulation for one page: every request of the page gets `latency` ms
 * of added round trip. @param {import('playwright-core').Page} page @param {number} latency
 */
export async function emulateLatency(page, latency) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency, downloadThroughput: -1, uploadThroughput: -1 });
  return cdp;
}

/**
 * Walks the logged-in page's player in a straight line over open ground by a click on the map and
 * measures the walking speed from the page's own snapshots: from the first one that shows the
 * figure moved to the one that shows it at the goal. Returns units per second.
 * @param {import('playwright-core').Page} page @param {TestServer} server @param {string} token
 * @param {number} length of the walk @param {number} timeoutMs
 */
export async function measureWalk(page, server, token, length, timeoutMs) {
  const s = await server.snapshot(token);
  const goal = chooseStraightWalk(s, length);
  assert.ok(goal, 'no straight walk over open ground');
  /** @type {{x: number, z: number, at: number}[]} */
  const seen = [];
  /** @param {import('playwright-core').Response} r */
  const onAnswer = async (r) => {
    if (!r.url().endsWith('/api/state') || r.status() !== 200) return;
    const at = Date.now();
    try {
      const body = await r.json();
      seen.push({ x: body.x, z: body.z, at });
    } catch {
      // an answer cut short by a closing page
    }
  };
  page.on('response', onAnswer);
  try {
    await page.waitForTimeout(50);
    await clickWorld(page, s, goal);
    const deadline = Date.now() + timeoutMs;
    const arrived = () => seen.findIndex((p) => T.distance(p.x, p.z, goal.x, goal.z) < 0.05);
    while (arrived() < 0 && Date.now() < deadline) await page.waitForTimeout(100);
    const end = arrived();
    const first = seen.findIndex((p) => p.x !== s.x || p.z !== s.z);
    if (first < 0) return 0;
    // The arriving step is mostly shorter than the budget allowed: the stretch ends before it.
    const last = end > first + 1 ? seen[end - 1] : end >= 0 ? seen[end] : seen[seen.length - 1];
    // The first moving snapshot opens the stretch: its step spent the budget saved up while
    // standing, which would flatter the figure.
    const from = seen[first];
    const moved = T.distance(from.x, from.z, last.x, last.z);
    return last.at > from.at ? (moved * 1000) / (last.at - from.at) : 0;
  } finally {
    page.off('response', onAnswer);
  }
}
