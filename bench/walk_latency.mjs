// Walking speed of the web client over slow networks: a player walks 28 units in a straight line
// over open ground in headless Chromium while Chrome's own network emulation adds a round-trip
// latency to every request; the speed is measured from the page's snapshots (the server allows
// at most 6 units a second). Pass a second site folder to compare against it in the same run,
// alternating. Usage: node bench/walk_latency.mjs [other site folder] [latencies=0,100,200,400,800]
// Needs the built server and site (build/orvane, build/site) and Chromium (/usr/bin/chromium).
import { resolve } from 'node:path';
import { TestServer, SITE, emulateLatency, enterGame, launch, measureWalk } from '../tests/site/harness.js';

const sites = [SITE, ...(process.argv[2] ? [resolve(process.argv[2])] : [])];
const latencies = (process.argv[3] ?? '0,100,200,400,800').split(',').map(Number);
const ROUNDS = Number(process.env.ROUNDS ?? 2);
const LENGTH = 28;

/** @type {Map<string, number[]>} */
const figures = new Map();

/** @param {string} site @param {number} round */
async function run(site, round) {
  const server = new TestServer(site);
  await server.start();
  const { browser, context } = await launch(server);
  try {
    for (const latency of latencies) {
      const login = `Walker_${round}_${latency}`;
      await server.post('/api/register', { login, password: 'bench-pass-123' });
      const page = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
      // The slow network is there from the start, as it is for a player on it.
      const cdp = await emulateLatency(page, latency);
      const token = await enterGame(page, server.base, login, 'bench-pass-123', false);
      await page.waitForTimeout(1500);
      const speed = await measureWalk(page, server, token, LENGTH, 25000);
      const key = `${site} ${latency}`;
      figures.set(key, [...(figures.get(key) ?? []), speed]);
      const refused = Number(await page.getAttribute('#map', 'data-refused-moves'));
      console.log(`${site}: ${String(latency).padStart(3)} ms round trip: ${speed.toFixed(2)} u/s, ${refused} moves refused`);
      await cdp.detach();
      await page.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

for (let round = 0; round < ROUNDS; round++) for (const site of sites) await run(site, round);
console.log('\nmean over rounds (u/s):');
for (const site of sites) {
  const row = latencies.map((l) => {
    const all = figures.get(`${site} ${l}`) ?? [];
    return `${l} ms ${(all.reduce((a, b) => a + b, 0) / all.length).toFixed(2)}`;
  });
  console.log(`${site}: ${row.join(' · ')}`);
}
