// Cost of open game pages in headless Chromium against the real server: N players log in, each in
// its own page of one browser, and stand still. Prints each page's main-thread busy share (Chrome's
// TaskDuration over the wall time) and the frame rate the browser keeps while all N pages stay
// open, and what the first page's load (up to the game on screen) took over the wire: requests
// and bytes as Chrome counts them (headers and encoded bodies). Pass a second site folder to
// compare against it in the same run, alternating.
// Usage: node bench/site_pages.mjs [pages=6] [seconds=10] [other site folder]
// Needs the built server and site (build/orvane, build/site) and Chromium (/usr/bin/chromium).
import { resolve } from 'node:path';
import { TestServer, SITE, enterGame, busyShare, launch } from '../tests/site/harness.js';

const pages = Number(process.argv[2] ?? 6);
const seconds = Number(process.argv[3] ?? 10);
const sites = [SITE, ...(process.argv[4] ? [resolve(process.argv[4])] : [])];

/** @param {string} site */
async function run(site) {
  const server = new TestServer(site);
  await server.start();
  const { browser, context } = await launch(server);
  try {
    /** @type {import('playwright-core').Page[]} */
    const open = [];
    for (let i = 0; i < pages; i++) {
      const ctx = await context({ viewport: { width: 1280, height: 800 } });
      const page = await ctx.newPage();
      await server.post('/api/register', { login: `Bench_${i}`, password: 'bench-pass-123' });
      let wire = 0;
      let requests = 0;
      if (i === 0) {
        const cdp = await ctx.newCDPSession(page);
        await cdp.send('Network.enable');
        cdp.on('Network.loadingFinished', (e) => { wire += e.encodedDataLength; requests++; });
      }
      await enterGame(page, server.base, `Bench_${i}`, 'bench-pass-123', false);
      if (i === 0) console.log(`${site}: first load ${requests} requests, ${(wire / 1024).toFixed(1)} KB over the wire`);
      open.push(page);
    }
    await new Promise((r) => setTimeout(r, 2000));
    const busy = await Promise.all(open.map((p) => busyShare(p, seconds * 1000)));
    const counted = open.map((p) => p.evaluate((ms) => new Promise((done) => {
      let frames = 0;
      const t0 = performance.now();
      const tick = () => {
        frames++;
        if (performance.now() - t0 < ms) requestAnimationFrame(tick);
        else done((frames * 1000) / (performance.now() - t0));
      };
      requestAnimationFrame(tick);
    }), seconds * 1000));
    const fps = /** @type {number[]} */ (await Promise.all(counted));
    const mean = (/** @type {number[]} */ a) => a.reduce((x, y) => x + y, 0) / a.length;
    console.log(`${site}: ${pages} pages, busy ${(mean(busy) * 100).toFixed(1)} % of a core each (max ${(Math.max(...busy) * 100).toFixed(1)} %), `
      + `frames ${mean(fps).toFixed(1)}/s (min ${Math.min(...fps).toFixed(1)})`);
  } finally {
    await browser.close();
    await server.close();
  }
}

for (let round = 0; round < 2; round++) for (const site of sites) await run(site);
