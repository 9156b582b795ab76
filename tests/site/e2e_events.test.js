// What happens to a player, seen in the browser: the world file is prepared so that an invader
// stands next to a wounded player at a level 2 camp, and the page must report the hit and the
// knock-out with the coins lost. Then a phone-sized touch screen: the map keeps most of the
// height, the keyboard hint is gone, and a tap walks the player.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ARTIFACTS, TestServer, chooseOpenGround, enterGame, launch, mapPixel, missing } from './harness.js';

const VICTIM = 'Victim_e2e';
const WALKER = 'Walker_e2e';
const PASSWORD = 'player-pass-123';
/** Seconds from the world edit to the invader's first blow: time for the page to log in first. */
const FIRST_BLOW = 15;

test('the page reports an invader hitting and knocking out the player, and works on a touch phone', { skip: missing, timeout: 180000 }, async () => {
  const server = new TestServer();
  await server.start();
  for (const login of [VICTIM, WALKER]) assert.equal((await server.post('/api/register', { login, password: PASSWORD })).status, 200);
  await server.stop();
  // The browser starts before the clock of the prepared raid does, so a slow start cannot eat the
  // time the page needs to see the player unhurt first.
  const { browser, context, watch, problems } = await launch(server);
  try {
    const desk = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
    watch(desk, 'victim');
    server.editWorld((world) => {
      const p = world.players[VICTIM.toLowerCase()];
      const now = Math.floor(Date.now() / 1000);
      p.level = 2;
      p.hp = 30;
      p.x = p.camp.x;
      p.z = p.camp.z;
      p.stock.coins = 6;
      p.next_defense = now + 3600;
      p.enemy = { x: p.camp.x + 1, z: p.camp.z, hp: 72, next: now + FIRST_BLOW };
      // A tower, so the alarm button can show the wait before the next raid.
      p.buildings.push({ ...p.buildings[0], kind: 'tower', x: p.camp.x - 4, z: p.camp.z });
    });
    await server.start();
    const base = server.base;
    await enterGame(desk, base, VICTIM, PASSWORD, false);
    await desk.waitForFunction(() => document.getElementById('hp')?.textContent === '30');

    // 30 health: one blow leaves 15, the next knocks the player out and costs 3 of 6 coins.
    await desk.waitForFunction(() => document.getElementById('notices')?.textContent?.includes('Лазутчик ударил вас: −15 здоровья, осталось 15.'),
      undefined, { timeout: (FIRST_BLOW + 10) * 1000 });
    await desk.waitForFunction(() => document.getElementById('notices')?.textContent?.includes('Вас сбил с ног лазутчик. Вы очнулись в лагере, потеряно: 3 монеты.'),
      undefined, { timeout: 10000 });
    const toasts = await desk.textContent('#toasts');
    assert.match(toasts ?? '', /Вас сбил с ног лазутчик/);
    assert.match(await desk.textContent('#notices') ?? '', /Набег окончен: лазутчик ушёл\. Следующий — не раньше чем через 90 с\./);
    await desk.screenshot({ path: join(ARTIFACTS, 'player-knocked-out.png') });
    // The server's wait before the next raid shows on the alarm button, which is off meanwhile.
    await desk.waitForFunction(() => /^через 1:[23]\d$/.test(document.querySelector('#btn-alert small')?.textContent ?? ''));
    assert.equal(await desk.getAttribute('#btn-alert', 'aria-disabled'), 'true');
    assert.match(await desk.textContent('#next-raid') ?? '', /^Следующий набег — не раньше чем через 1:[23]\d$/);

    // A phone held upright, used with a finger.
    const phone = await (await context({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true })).newPage();
    watch(phone, 'walker');
    const token = await enterGame(phone, base, WALKER, PASSWORD, false);
    // The map takes its height once the game's layout is in place.
    await phone.waitForFunction(() => (document.getElementById('map')?.getBoundingClientRect().height ?? 0) >= 844 / 2, undefined, { timeout: 10000 })
      .catch(() => {});
    const box = await phone.locator('#map').boundingBox();
    assert.ok(box && box.height >= 844 / 2, `map ${JSON.stringify(box)}`);
    assert.equal(await phone.locator('.keys').isVisible(), false);
    assert.equal(await phone.locator('.touch-keys').isVisible(), true);
    await phone.screenshot({ path: join(ARTIFACTS, 'phone-map.png') });
    const s = await server.snapshot(token);
    const to = chooseOpenGround(s);
    assert.ok(to, 'no open ground near the player');
    await phone.locator('#map').tap({ position: mapPixel(box, s, to) });
    await phone.waitForFunction((at) => {
      const [x, z] = (document.getElementById('where')?.textContent ?? '').split(',').map(Number);
      return Math.hypot(x - at.x, z - at.z) < 0.5;
    }, to, { timeout: 15000 });
    // Two fingers spreading apart zoom in; one finger dragging pans and offers the way back.
    const cdp = await phone.context().newCDPSession(phone);
    const mid = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const fingers = (/** @type {number} */ apart) => [{ x: mid.x - apart, y: mid.y, id: 0 }, { x: mid.x + apart, y: mid.y, id: 1 }];
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: fingers(30) });
    for (const apart of [45, 60, 75, 90]) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: fingers(apart) });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await phone.waitForFunction(() => Number(document.getElementById('map')?.dataset.scale) > 30);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: mid.x, y: mid.y, id: 0 }] });
    for (const dx of [20, 40, 60]) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: mid.x + dx, y: mid.y, id: 0 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await phone.waitForSelector('#btn-recentre:not([hidden])');
    assert.equal(await phone.getAttribute('#map', 'data-refused-moves'), null);

    // The panel's buttons are big enough for a thumb.
    const eat = await phone.locator('#btn-eat').boundingBox();
    assert.ok(eat && eat.height >= 44, `button ${JSON.stringify(eat)}`);
    // Choosing a building far down the panel brings the map back into view; the choice can be cancelled there.
    const choice = phone.locator('[data-build]:not(.unable)').first();
    await choice.scrollIntoViewIfNeeded();
    assert.ok(await phone.evaluate(() => (document.getElementById('map')?.getBoundingClientRect().top ?? 0) < -300), 'the panel is scrolled down');
    // Dispatched, not tapped: a tap straight after a scroll may be taken for a fling by the emulation.
    await choice.dispatchEvent('click');
    await phone.waitForFunction(() => Math.abs(document.getElementById('map')?.getBoundingClientRect().top ?? 99) < 2);
    await phone.locator('#build-cancel').dispatchEvent('click');
    await phone.waitForSelector('#place-bar', { state: 'hidden' });
    const cancel = await phone.locator('#guide button, #btn-logout').first().boundingBox();
    assert.ok(cancel && cancel.height >= 44, `small button ${JSON.stringify(cancel)}`);
    await phone.screenshot({ path: join(ARTIFACTS, 'phone-panel.png'), fullPage: true });

    assert.equal(problems.join('\n'), '');
  } catch (e) {
    console.error(server.log);
    throw e;
  } finally {
    await browser.close();
    await server.close();
  }
});
