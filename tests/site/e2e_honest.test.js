// The page tells the truth before the player acts and tells what others did: buttons that cannot
// succeed are off with their reason, a building that cannot be paid for is previewed with why,
// demolishing asks first, an invitation reaches a player far from the inviter, and the whole
// first session can be played with the keyboard alone. Real server, headless Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import * as T from '../../site/assets/terrain.js';
import { ARTIFACTS, TestServer, chooseBuildSpot, chooseTree, enterGame, launch, mapPixel, missing } from './harness.js';

const PASSWORD = 'player-pass-123';

/** @param {TestServer} server @param {string} login */
async function register(server, login) {
  const r = await server.post('/api/register', { login, password: PASSWORD });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return /** @type {string} */ (r.body.token);
}

/** @param {import('playwright-core').Page} page @param {string} id */
async function reasonOf(page, id) {
  return page.evaluate((bid) => {
    const b = /** @type {HTMLButtonElement} */ (document.getElementById(bid));
    return { disabled: b.disabled, aria: b.getAttribute('aria-disabled'), reason: b.querySelector('small')?.textContent ?? '' };
  }, id);
}

test('buttons say why they cannot act, a kitchen one wood short is previewed with why, demolish asks first', { skip: missing, timeout: 120000 }, async () => {
  const server = new TestServer();
  await server.start();
  const { browser, context, watch, problems, base } = await launch(server);
  try {
    await register(server, 'Short_wood');
    await server.stop();
    server.editWorld((world) => {
      world.players.short_wood.stock.wood = 14;
    });
    await server.start({ samePort: true });
    const page = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
    watch(page, 'player');
    const token = await enterGame(page, base, 'Short_wood', PASSWORD, false);
    await page.waitForFunction(() => /** @type {HTMLButtonElement} */ (document.getElementById('btn-cook')).disabled);

    // A fresh camp has no kitchen and no forge: the buttons are off and say so.
    for (const [id, reason] of [['btn-cook', 'нужна кухня'], ['btn-smelt-copper', 'нужна кузница'], ['btn-smelt-iron', 'нужна кузница'],
      ['btn-recruit-guard', 'нужна казарма']]) {
      assert.deepEqual(await reasonOf(page, id), { disabled: true, aria: 'true', reason }, id);
    }

    // The kitchen's button says what is missing; chosen anyway, the preview says why and a click builds nothing.
    const kitchen = page.locator('[data-build="cook"]');
    assert.equal(await kitchen.getAttribute('aria-disabled'), 'true');
    assert.equal(await kitchen.locator('small').textContent(), 'не хватает 1 древесины');
    // Marked unavailable for assistive technology, it still takes a press: the player may look where it would go.
    await kitchen.focus();
    await page.keyboard.press('Enter');
    const s = await server.snapshot(token);
    const spot = chooseBuildSpot(s);
    assert.ok(spot);
    const box = await page.locator('#map').boundingBox();
    assert.ok(box);
    const at = mapPixel(box, s, spot);
    await page.mouse.move(box.x + at.x, box.y + at.y);
    await page.waitForFunction(() => document.getElementById('preview')?.textContent === 'Кухня: Не хватает 1 древесины', undefined, { timeout: 5000 }).catch(async (e) => {
      throw new Error(`${e.message}: ${await page.textContent('#preview')} / ${await page.textContent('#build')}`);
    });
    await page.screenshot({ path: join(ARTIFACTS, 'honest-preview.png') });
    await page.mouse.click(box.x + at.x, box.y + at.y);
    await page.waitForFunction(() => document.getElementById('notices')?.firstElementChild?.textContent === 'Не хватает 1 древесины');
    assert.equal(await page.textContent('#task'), '');
    // Esc ends the placement.
    await page.keyboard.press('Escape');
    await page.waitForSelector('#place-bar', { state: 'hidden' });

    // Demolishing the fire asks first; «Отмена» keeps it.
    const demolish = page.locator('#buildings li', { hasText: 'Костёр' }).getByRole('button', { name: 'Снести' });
    await demolish.click();
    await page.waitForSelector('#confirm[open]');
    assert.match(await page.textContent('#confirm-text') ?? '', /^Вернётся только .*Отменить это нельзя\.$/);
    await page.click('#confirm-no');
    await page.waitForSelector('#confirm', { state: 'hidden' });
    assert.equal(await page.textContent('#task'), '');
    assert.equal((await server.snapshot(token)).buildings.length, 1);
    await demolish.click();
    await page.click('#confirm-yes');
    await page.waitForFunction(() => !document.getElementById('buildings')?.textContent?.includes('Костёр'), undefined, { timeout: 30000 });
    assert.equal((await server.snapshot(token)).buildings.length, 0);
    assert.equal(problems.join('\n'), '');
  } finally {
    await browser.close();
    await server.close();
  }
});

test('an invitation reaches a player far from the inviter, with an answer in the panel', { skip: missing, timeout: 120000 }, async () => {
  const server = new TestServer();
  await server.start();
  const { browser, context, watch, problems, base } = await launch(server);
  try {
    await register(server, 'Far_alice');
    await register(server, 'Far_bob');
    await server.stop();
    // The inviter stands at the other's camp, as an invitation needs; the invited one is at home.
    server.editWorld((world) => {
      const bob = world.players.far_bob;
      Object.assign(world.players.far_alice, { x: bob.camp.x, z: bob.camp.z });
    });
    await server.start({ samePort: true });
    const page = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
    watch(page, 'bob');
    const bobToken = await enterGame(page, base, 'Far_bob', PASSWORD, false);
    const alice = await server.post('/api/login', { login: 'Far_alice', password: PASSWORD });
    const aliceState = await server.snapshot(alice.body.token);
    const bobState = await server.snapshot(bobToken);
    assert.ok(T.distance(bobState.x, bobState.z, aliceState.camp.x, aliceState.camp.z) > 42, 'the invited player stands far from the inviter\'s camp');

    const invite = await server.post('/api/action', { kind: 'ally', other: 'far_bob', enabled: true }, alice.body.token);
    assert.equal(invite.status, 200, JSON.stringify(invite.body));
    const row = page.locator('#invites li[data-login="far_alice"]');
    await row.waitFor({ timeout: 15000 });
    assert.match(await row.textContent() ?? '', /^Far_alice приглашает вас в союз/);
    await page.waitForFunction(() => document.getElementById('notices')?.textContent?.includes('Far_alice приглашает вас в союз.'));
    await page.screenshot({ path: join(ARTIFACTS, 'honest-invite.png') });
    // Turned down, it goes from the panel.
    await row.getByRole('button', { name: 'Отклонить' }).click();
    await page.waitForSelector('#invites-box', { state: 'hidden' });
    assert.equal(problems.join('\n'), '');
  } finally {
    await browser.close();
    await server.close();
  }
});

/**
 * Presses Tab until the focused element matches `selector`.
 * @param {import('playwright-core').Page} page @param {string} selector
 */
async function tabTo(page, selector) {
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate((sel) => document.activeElement?.matches(sel) ?? false, selector)) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`Tab never reached ${selector}`);
}

/** @param {import('playwright-core').Page} page @param {number} step the guide's goal number, from 1 */
async function goal(page, step) {
  await page.waitForFunction((n) => document.querySelector('#guide strong')?.textContent?.startsWith(`Цель ${n} из `), step, { timeout: 90000 });
}

/** @param {import('playwright-core').Page} page @param {string} kind */
async function buildByKeys(page, kind) {
  await tabTo(page, `[data-build="${kind}"]`);
  await page.keyboard.press('Enter');
  await page.keyboard.press('KeyE');
  await page.waitForFunction((k) => !document.getElementById('place-bar') || document.getElementById('place-bar')?.hidden, kind);
}

test('the whole first session played with the keyboard alone', { skip: missing, timeout: 300000 }, async () => {
  const server = new TestServer();
  server.createAdmin('Keys_admin', 'admin-pass-123');
  await server.start();
  const { browser, context, watch, problems, base } = await launch(server);
  try {
    const token = await register(server, 'Keys_only');
    const first = await server.snapshot(token);
    const tree = chooseTree(first);
    assert.ok(tree);
    await server.stop();
    // The player starts beside a tree (walking there is the arrow keys' job, tested elsewhere).
    // No raid comes during the session: the keys are tested here, the fights elsewhere.
    server.editWorld((world) => Object.assign(world.players.keys_only, { x: tree.x + 0.5, z: tree.z, next_defense: Math.floor(Date.now() / 1000) + 3600 }));
    await server.start({ samePort: true });
    const admin = (await server.post('/api/login', { login: 'Keys_admin', password: 'admin-pass-123' })).body.token;
    const page = await (await context({ viewport: { width: 1440, height: 900 } })).newPage();
    watch(page, 'player');
    /** @type {string[]} */
    const jobs = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/action') && (r.postData() ?? '').includes('"kind":"job"')) jobs.push(r.postData() ?? '');
    });
    await enterGame(page, base, 'Keys_only', PASSWORD, false);
    await goal(page, 1);

    // 1: the map takes the focus first, shows it, and E fells the tree the player stands by.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'map');
    assert.notEqual(await page.evaluate(() => getComputedStyle(/** @type {Element} */ (document.activeElement)).outlineStyle), 'none');
    await page.keyboard.press('KeyE');
    await goal(page, 2);
    // The rest of the session's costs come from an administrator, so the keys are what is tested.
    for (const [item, amount] of [['wood', 200], ['stone', 150], ['food', 60], ['coins', 60]]) {
      const r = await server.post('/api/admin', { kind: 'grant', login: 'keys_only', item, amount }, admin);
      assert.equal(r.status, 200, JSON.stringify(r.body));
    }
    await page.waitForFunction(() => !(/** @type {HTMLElement} */ (document.querySelector('[data-build="tent"]'))).classList.contains('unable'));

    // 2: a tent at the free spot nearest the player.
    await buildByKeys(page, 'tent');
    await goal(page, 3);

    // 3: the job list changes on Enter, not on each arrow key.
    await tabTo(page, '#units li:nth-child(1) select');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(jobs.length, 0, 'arrow keys alone send nothing');
    await page.keyboard.press('Enter');
    await goal(page, 4);
    assert.equal(jobs.length, 1, 'one job change for the committed choice');

    // 4: a kitchen and a cook.
    await buildByKeys(page, 'cook');
    await page.waitForFunction(() => document.getElementById('buildings')?.textContent?.includes('Кухня'), undefined, { timeout: 60000 });
    await tabTo(page, '#units li:nth-child(2) select');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await goal(page, 5);

    // 5: the upgrade, through its warning.
    await tabTo(page, '#btn-upgrade');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#raid-warning[open]');
    await page.keyboard.press('Enter');
    await goal(page, 6);

    // 6: barracks and a guard.
    await buildByKeys(page, 'barracks');
    await page.waitForFunction(() => !(/** @type {HTMLButtonElement} */ (document.getElementById('btn-recruit-guard'))).disabled, undefined, { timeout: 60000 });
    await tabTo(page, '#btn-recruit-guard');
    await page.keyboard.press('Enter');
    await goal(page, 7);

    // 7: a forager: a new worker, idle and empty-handed (a unit carrying a load takes no new job).
    await tabTo(page, '#btn-recruit-worker');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#units li:nth-child(4) select', { timeout: 60000 });
    await tabTo(page, '#units li:nth-child(4) select');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await goal(page, 8);

    // 8: a store.
    await buildByKeys(page, 'store');
    await goal(page, 9);

    // 9: an offer on the market; opening it leaves the number fields alone, Esc closes it.
    await tabTo(page, '#btn-market');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#market[open]');
    assert.notEqual(await page.evaluate(() => document.activeElement?.id), 'offer-amount');
    await tabTo(page, '#btn-offer');
    await page.keyboard.press('Enter');
    await goal(page, 10);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#market', { state: 'hidden' });

    // 10: the closing word, read and put away.
    await tabTo(page, '#btn-guide-done');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#guide', { state: 'hidden' });
    await page.screenshot({ path: join(ARTIFACTS, 'keyboard-session.png') });
    assert.equal(problems.filter((p) => !p.includes('status of 400')).join('\n'), '');
  } catch (e) {
    const page = browser.contexts()[0]?.pages()[0];
    if (page) {
      await page.screenshot({ path: join(ARTIFACTS, 'keyboard-failed.png'), fullPage: true }).catch(() => undefined);
      console.error(`notices: ${await page.textContent('#notices').catch(() => '')}\nunits: ${await page.textContent('#units').catch(() => '')}`);
    }
    throw e;
  } finally {
    await browser.close();
    await server.close();
  }
});
