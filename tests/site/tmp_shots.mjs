import { TestServer, enterGame, launch, chooseBuildSpot, mapPixel } from './harness.js';
const server = new TestServer();
server.createAdmin('Shot_admin', 'admin-pass-123');
await server.start();
const { browser, context, base } = await launch(server);
for (const [label, vp, touch] of [['desk', { width: 1440, height: 900 }, false], ['phone', { width: 390, height: 844 }, true], ['land', { width: 844, height: 390 }, true]]) {
  const ctx = await context({ viewport: vp, hasTouch: touch, isMobile: touch });
  const page = await ctx.newPage();
  const token = await enterGame(page, base, `Shot_${label}`, 'player-pass-123', true);
  await page.waitForFunction(() => document.getElementById('btn-cook')?.hasAttribute('disabled'));
  await page.screenshot({ path: `/tmp/i22c-shots/${label}-1.png` });
  await page.screenshot({ path: `/tmp/i22c-shots/${label}-full.png`, fullPage: true });
  // choose a kitchen and a spot
  if (touch) {
    await page.locator('[data-build="tent"]').dispatchEvent('click');
    await page.waitForSelector('#place-bar:not([hidden])');
    const s = await server.snapshot(token);
    const spot = chooseBuildSpot(s);
    const box = await page.locator('#map').boundingBox();
    const at = mapPixel(box, s, spot);
    await page.locator('#map').tap({ position: at });
    await page.waitForSelector('#btn-build-here:not([hidden])');
    await page.screenshot({ path: `/tmp/i22c-shots/${label}-place.png` });
    console.log(label, 'scrollY after choosing', await page.evaluate(() => scrollY));
  } else {
    await page.locator('[data-build="tower"]').focus();
    await page.keyboard.press('Enter');
    const s = await server.snapshot(token);
    const spot = chooseBuildSpot(s);
    const box = await page.locator('#map').boundingBox();
    const at = mapPixel(box, s, spot);
    await page.mouse.move(box.x + at.x, box.y + at.y);
    await page.waitForSelector('#preview:not([hidden])');
    await page.screenshot({ path: `/tmp/i22c-shots/${label}-place.png` });
    await page.keyboard.press('Escape');
    await page.locator('#buildings button').first().click();
    await page.waitForSelector('#confirm[open]');
    await page.screenshot({ path: `/tmp/i22c-shots/${label}-confirm.png` });
  }
  await ctx.close();
}
await browser.close();
await server.close();
