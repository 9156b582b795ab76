// axe-core on the three pages (login, game, admin) as players and the administrator see them: no
// serious or critical finding. The page's Content-Security-Policy forbids an injected script, so
// this test's browser context alone bypasses it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ROOT, TestServer, enterGame, launch, missing } from './harness.js';

const AXE = join(ROOT, 'node_modules/axe-core/axe.min.js');

/**
 * The serious and critical findings of axe-core on the page as it stands, one line each.
 * @param {import('playwright-core').Page} page
 */
async function findings(page) {
  await page.addScriptTag({ path: AXE });
  return page.evaluate(async () => {
    // @ts-ignore injected above
    const result = await window.axe.run(document);
    return result.violations
      .filter((/** @type {any} */ v) => v.impact === 'serious' || v.impact === 'critical')
      .map((/** @type {any} */ v) => `${v.id} (${v.impact}): ${v.nodes.map((/** @type {any} */ n) => n.target.join(' ')).join(', ')}`);
  });
}

test('axe-core finds nothing serious on the login, game and admin pages', { skip: missing, timeout: 120000 }, async (t) => {
  const server = new TestServer();
  server.createAdmin('Axe_admin', 'admin-pass-123');
  await server.start();
  const { browser, context, base } = await launch(server);
  try {
    for (const [label, viewport] of /** @type {const} */ ([['desktop', { width: 1440, height: 900 }], ['phone', { width: 390, height: 844 }]])) {
      const ctx = await context({ viewport, bypassCSP: true, hasTouch: label === 'phone' });
      const page = await ctx.newPage();
      await t.test(`${label}: login page`, async () => {
        await page.goto(`${base}/`);
        await page.waitForSelector('#login:not([hidden])');
        assert.deepEqual(await findings(page), []);
      });
      await t.test(`${label}: game page`, async () => {
        await enterGame(page, base, `Axe_${label}`, 'player-pass-123', true);
        await page.waitForFunction(() => /** @type {HTMLButtonElement} */ (document.getElementById('btn-cook')).disabled);
        assert.deepEqual(await findings(page), []);
        // The market's table, header included, while its dialog is open.
        await page.click('#btn-market');
        await page.waitForSelector('#market[open]');
        assert.deepEqual(await findings(page), []);
        await page.click('#btn-market-close');
      });
      await t.test(`${label}: admin page`, async () => {
        const admin = await ctx.newPage();
        await admin.goto(`${base}/admin`);
        await admin.fill('#login-name', 'Axe_admin');
        await admin.fill('#login-pass', 'admin-pass-123');
        await admin.click('#btn-login');
        await admin.waitForSelector(`tr[data-login="axe_${label}"]`);
        assert.deepEqual(await findings(admin), []);
      });
      await ctx.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
});
