// What a new player on a phone waits for and fetches, in headless Chromium against the real server:
// a 390x844 touch page with Chrome's own latency emulation navigates to the game, logs in as soon
// as the form shows and waits for the game on screen. Prints the time to the login form, the time
// from the login press to the game, the requests and bytes over the wire up to the game (as Chrome
// counts them: response headers and encoded bodies) and the totals once the page has settled.
// With FIRST_LOAD_DETAIL=1 it also lists every request: header and body bytes, and whether it
// came before the game was on screen. Pass a second site folder to compare against it in the same
// run, alternating.
// Usage: node bench/first_load.mjs [rounds=3] [latency ms=200] [other site folder]
// Needs the built server and site (build/orvane, build/site; pass site to compare with the source
// served as it is) and Chromium (/usr/bin/chromium).
import { resolve } from 'node:path';
import { TestServer, SITE, emulateLatency, launch } from '../tests/site/harness.js';

const rounds = Number(process.argv[2] ?? 3);
const latency = Number(process.argv[3] ?? 200);
const sites = [SITE, ...(process.argv[4] ? [resolve(process.argv[4])] : [])];
const detail = process.env.FIRST_LOAD_DETAIL === '1';
const PASSWORD = 'bench-pass-123';

/** @type {Map<string, {form: number[], game: number[], requests: number[], kb: number[], allRequests: number[], allKb: number[]}>} */
const results = new Map(sites.map((s) => [s, { form: [], game: [], requests: [], kb: [], allRequests: [], allKb: [] }]));

/** @param {string} site @param {number} round */
async function run(site, round) {
  const server = new TestServer(site);
  await server.start();
  const { browser, context } = await launch(server);
  try {
    const login = `Phone_${round}`;
    await server.post('/api/register', { login, password: PASSWORD });
    const ctx = await context({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const page = await ctx.newPage();
    const cdp = await emulateLatency(page, latency);
    /** @type {Map<string, {url: string, headers: number, total: number, done: boolean, beforeGame: boolean}>} */
    const seen = new Map();
    let gameOn = false;
    cdp.on('Network.requestWillBeSent', (e) => {
      seen.set(e.requestId, { url: e.request.url, headers: 0, total: 0, done: false, beforeGame: false });
    });
    cdp.on('Network.responseReceived', (e) => {
      const r = seen.get(e.requestId);
      if (r) r.headers = e.response.encodedDataLength;
    });
    cdp.on('Network.loadingFinished', (e) => {
      const r = seen.get(e.requestId);
      if (!r) return;
      r.total = e.encodedDataLength;
      r.done = true;
      r.beforeGame = !gameOn;
    });
    const t0 = Date.now();
    await page.goto(`${server.base}/`, { waitUntil: 'commit' });
    await page.waitForSelector('#login:not([hidden])');
    const form = Date.now() - t0;
    await page.fill('#login-name', login);
    await page.fill('#login-pass', PASSWORD);
    const t1 = Date.now();
    await page.click('#btn-login');
    await page.waitForFunction((name) => document.getElementById('who')?.textContent === name
      && !document.getElementById('game')?.hidden, login, { polling: 'raf' });
    const game = Date.now() - t1;
    gameOn = true;
    const before = [...seen.values()].filter((r) => r.done && r.beforeGame);
    // The deferred parts come soon after the game is on screen; a few seconds cover them.
    await page.waitForTimeout(4000);
    const assets = [...seen.values()].filter((r) => r.done && !r.url.includes('/api/'));
    const all = [...before, ...assets.filter((r) => !r.beforeGame)];
    const kb = (/** @type {{total: number}[]} */ rs) => rs.reduce((a, r) => a + r.total, 0) / 1024;
    const out = results.get(site);
    if (!out) throw new Error(site);
    out.form.push(form);
    out.game.push(game);
    out.requests.push(before.length);
    out.kb.push(kb(before));
    out.allRequests.push(all.length);
    out.allKb.push(kb(all));
    console.log(`${site} round ${round}: login form ${form} ms, game ${game} ms after the press; `
      + `${before.length} requests ${kb(before).toFixed(1)} KB up to the game, ${all.length} requests ${kb(all).toFixed(1)} KB with the deferred assets`);
    if (detail && round === 0) {
      for (const r of [...seen.values()].filter((x) => x.done)) {
        console.log(`  ${r.beforeGame ? 'first ' : 'later '} ${String(r.headers).padStart(5)} + ${String(r.total - r.headers).padStart(6)}  ${new URL(r.url).pathname}`);
      }
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

for (let round = 0; round < rounds; round++) for (const site of sites) await run(site, round);
const median = (/** @type {number[]} */ a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
for (const [site, r] of results) {
  console.log(`${site}: median of ${rounds}: login form ${median(r.form)} ms, game ${median(r.game)} ms after the press, `
    + `${median(r.requests)} requests ${median(r.kb).toFixed(1)} KB up to the game, ${median(r.allRequests)} requests ${median(r.allKb).toFixed(1)} KB in all`);
}
