// The browser client against the real server in headless Chromium: a player registers, follows the
// guide's first goals by felling a tree and building a tent, trades on the market board and gives
// a job; an administrator grants an item, messages the player, pauses play, closes the player's
// network play and bans the account, and the player's page tells each of these apart. The pages
// must run without a console error and without a Content-Security-Policy violation, and an idle
// game page must keep the main thread almost free.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import * as T from '../../site/assets/terrain.js';
import {
  ARTIFACTS, TestServer, busyShare, chooseBuildSpot, chooseTree, clickWorld, enterGame, launch, missing, stockOf,
} from './harness.js';

const ADMIN = 'Boss_admin';
const ADMIN_PASSWORD = 'admin-pass-123';
const PLAYER = 'Scout_e2e';
const PLAYER_PASSWORD = 'player-pass-123';
/**
 * Share of one core above which an idle game page is taken for one that redraws or polls without
 * pause. Far above a healthy page's figure (2-5 %), so that a loaded machine does not fail it;
 * the figure itself is measured by bench/site_pages.mjs.
 */
const RUNAWAY = 0.25;

/** @param {import('playwright-core').Page} page */
async function guideTitle(page) {
  return (await page.locator('#guide strong').textContent()) ?? '';
}

/**
 * The server's snapshot once the page shows the same position and the server's stays put, so
 * that no move is left in flight when the test reads the map.
 * @param {import('playwright-core').Page} page @param {TestServer} server @param {string} token
 */
async function settledSnapshot(page, server, token) {
  for (let i = 0; i < 60; i++) {
    const s = await server.snapshot(token);
    const text = `${s.x.toFixed(1)}, ${s.z.toFixed(1)}`;
    const shown = await page.waitForFunction((t) => document.getElementById('where')?.textContent?.startsWith(t), text, { timeout: 1000 })
      .then(() => true, () => false);
    if (!shown) continue;
    const again = await server.snapshot(token);
    if (again.x === s.x && again.z === s.z) return again;
  }
  throw new Error('the page kept moving');
}

/**
 * Waits until the page shows the player more than `units` away from `from`.
 * @param {import('playwright-core').Page} page @param {{x: number, z: number}} from @param {number} units
 */
async function shownAwayFrom(page, from, units) {
  await page.waitForFunction(([f, u]) => {
    const m = /^(-?[\d.]+), (-?[\d.]+)/.exec(document.getElementById('where')?.textContent ?? '');
    return !!m && Math.hypot(Number(m[1]) - f.x, Number(m[2]) - f.z) > u;
  }, /** @type {const} */ ([from, units]), { timeout: 20000 });
}

/**
 * Drops the browser's own log lines for answers of one status, which this test asks for on
 * purpose; every other line stays a fault.
 * @param {string[]} problems @param {number} status
 */
function expectRefusals(problems, status) {
  const kept = problems.filter((p) => !p.endsWith(`Failed to load resource: the server responded with a status of ${status} ${REASONS[status]}`));
  problems.splice(0, problems.length, ...kept);
}
/** @type {Record<number, string>} */
const REASONS = { 400: '(Bad Request)', 401: '(Unauthorized)', 403: '(Forbidden)', 423: '(Locked)' };

test('a player and an administrator use the site in a real browser', { skip: missing, timeout: 300000 }, async () => {
  const server = new TestServer();
  server.createAdmin(ADMIN, ADMIN_PASSWORD);
  await server.start();
  const { browser, context, watch, problems, base } = await launch(server);
  const ctx = await context({ viewport: { width: 1440, height: 900 } });
  const page = await ctx.newPage();
  watch(page, 'player');
  try {
    // Registration asks for the password twice and refuses two different ones.
    await page.goto(`${base}/`);
    await page.fill('#login-name', PLAYER);
    await page.fill('#login-pass', PLAYER_PASSWORD);
    await page.click('#btn-register');
    await page.fill('#login-pass2', `${PLAYER_PASSWORD}x`);
    await page.click('#btn-register');
    assert.equal(await page.textContent('#login-error'), 'Пароли не совпадают.');
    const token = await enterGame(page, base, PLAYER, PLAYER_PASSWORD, true);
    assert.match(token, /^[0-9a-f]{48}$/);
    await page.waitForFunction(() => document.querySelector('#guide strong')?.textContent?.startsWith('Цель 1'));
    await page.screenshot({ path: join(ARTIFACTS, 'player-map.png') });
    assert.match(await guideTitle(page), /^Цель 1 из 10: Добудьте древесину/);
    let s = await server.snapshot(token);

    // Resting at full health cannot succeed: the button is off, for assistive technology too, and says why.
    await page.waitForFunction(() => {
      const b = /** @type {HTMLButtonElement} */ (document.getElementById('btn-rest'));
      return b.disabled && b.getAttribute('aria-disabled') === 'true' && b.querySelector('small')?.textContent === 'здоровье полное';
    });

    // A few steps with the keyboard move the player.
    await page.locator('#map').focus();
    const start = { x: s.x, z: s.z };
    for (const [key, from] of /** @type {const} */ ([['KeyD', start], ['KeyS', null]])) {
      const here = from ?? await settledSnapshot(page, server, token);
      await page.keyboard.down(key);
      // Held until the page shows the player most of a unit further.
      await shownAwayFrom(page, here, 0.8);
      await page.keyboard.up(key);
    }
    s = await settledSnapshot(page, server, token);
    assert.ok(T.distance(s.x, s.z, start.x, start.z) > 1, `keyboard moved ${JSON.stringify(start)} -> ${s.x},${s.z}`);

    // Walk to a tree chosen from the seed and fell it: the guide moves on to the tent.
    const tree = chooseTree(s);
    assert.ok(tree, 'no reachable tree near the camp');
    const woodBefore = await stockOf(page, 'Древесина');
    await clickWorld(page, s, tree);
    await page.waitForFunction((before) => {
      const row = [...document.querySelectorAll('#stock tr')].find((r) => r.textContent?.includes('Древесина'));
      return Number(row?.querySelector('td.num')?.textContent?.split('/')[0]) > before;
    }, woodBefore, { timeout: 60000 });
    await page.screenshot({ path: join(ARTIFACTS, 'player-gathered.png') });
    s = await server.snapshot(token);
    assert.ok(T.distance(s.x, s.z, tree.x, tree.z) <= 2.95);
    await page.waitForFunction(() => document.querySelector('#guide strong')?.textContent?.startsWith('Цель 2 из 10: Постройте палатку'));

    // Build a tent at a free spot of the camp: the guide moves on to the jobs.
    const spot = chooseBuildSpot(s);
    assert.ok(spot, 'no free spot for a tent');
    await page.click('[data-build="tent"]');
    await page.waitForSelector('[data-build="tent"][aria-pressed="true"]');
    s = await settledSnapshot(page, server, token);
    await clickWorld(page, s, spot);
    await page.waitForFunction(() => document.getElementById('buildings')?.textContent?.includes('Палатка'), undefined, { timeout: 60000 });
    await page.waitForFunction(() => document.querySelector('#guide strong')?.textContent?.startsWith('Цель 3 из 10: Дайте работникам задания'));
    await page.screenshot({ path: join(ARTIFACTS, 'player-tent.png') });

    // The first upgrade warns that raids begin; waiting sends nothing.
    await page.click('#btn-upgrade');
    await page.waitForSelector('#raid-warning[open]');
    await page.screenshot({ path: join(ARTIFACTS, 'player-raid-warning.png') });
    await page.click('#btn-raid-cancel');
    await page.waitForSelector('#raid-warning', { state: 'hidden' });
    assert.equal(await page.textContent('#task'), '');

    // The market board: a refusal shows inside the dialog; an offer is placed and withdrawn.
    await page.click('#btn-market');
    await page.waitForSelector('#market[open]');
    await page.fill('#offer-amount', '999');
    await page.selectOption('#offer-give', 'wood');
    await page.click('#btn-offer');
    await page.waitForFunction(() => document.getElementById('market-error')?.textContent === 'Не хватает ресурса для обмена');
    await page.fill('#offer-amount', '2');
    await page.fill('#offer-price', '1');
    await page.selectOption('#offer-want', 'coins');
    await page.click('#btn-offer');
    await page.locator('#offers tr', { hasText: '2 древесина' }).waitFor();
    assert.equal(await page.textContent('#market-error'), '');
    assert.equal(await page.locator('#offers tr td').first().textContent(), `${PLAYER} (вы)`);
    await page.screenshot({ path: join(ARTIFACTS, 'player-market.png') });
    await page.locator('#offers tr').getByRole('button', { name: 'Снять' }).click();
    await page.waitForSelector('#offers-empty:not([hidden])');
    await page.click('#btn-market-close');
    // A withdrawn offer is not reported as taken.
    assert.ok(!(await page.textContent('#notices'))?.includes('Ваше предложение приняли'));

    // A job the camp cannot give yet cannot be chosen and says why; an allowed one is given.
    const second = page.locator('#units li').nth(1).locator('select');
    assert.equal(await second.locator('option[value="cook"]').textContent(), 'Готовить — нужна кухня');
    assert.equal(await second.locator('option[value="cook"]').isDisabled(), true);
    assert.equal(await second.inputValue(), 'idle');
    await page.locator('#units li').first().locator('select').selectOption('forage');
    await page.waitForFunction(() => document.getElementById('notices')?.textContent?.includes('Задание назначено.'));
    await page.waitForFunction(() => document.querySelector('#guide strong')?.textContent?.startsWith('Цель 4 из 10'));

    // Walk into the nearest cave, break an ore vein, and come back out.
    await page.click('#btn-cave');
    await page.waitForFunction(() => document.getElementById('where')?.textContent?.includes('в пещере'), undefined, { timeout: 90000 });
    s = await server.snapshot(token);
    const vein = T.oreAt(0, s.seed, s.cave.x, s.cave.z);
    const oreName = vein.kind === 'copper' ? 'Медная руда' : 'Железная руда';
    s = await settledSnapshot(page, server, token);
    await clickWorld(page, s, vein);
    await page.waitForFunction((name) => {
      const row = [...document.querySelectorAll('#stock tr')].find((r) => r.textContent?.includes(name));
      return Number(row?.querySelector('td.num')?.textContent?.split('/')[0]) > 0;
    }, oreName, { timeout: 60000 });
    await page.screenshot({ path: join(ARTIFACTS, 'player-cave.png') });
    await page.click('#btn-cave');
    await page.waitForFunction(() => !document.getElementById('where')?.textContent?.includes('в пещере'), undefined, { timeout: 60000 });
    const stoneBefore = await stockOf(page, 'Камень');

    // An idle page leaves the main thread almost free.
    const idle = await busyShare(page, 10000);
    console.log(`idle game page: main thread busy ${(idle * 100).toFixed(2)} % of one core over 10 s`);
    assert.ok(idle < RUNAWAY, `idle page busy ${(idle * 100).toFixed(2)} %`);

    // The administrator page refuses a player's account and closes the session that opened.
    const admin = await ctx.newPage();
    watch(admin, 'admin');
    await admin.goto(`${base}/admin`);
    const outsider = await server.post('/api/register', { login: 'Other_one', password: 'other-pass-123' });
    assert.equal(outsider.status, 200);
    await admin.fill('#login-name', 'Other_one');
    await admin.fill('#login-pass', 'other-pass-123');
    await admin.click('#btn-login');
    await admin.waitForFunction(() => document.getElementById('login-error')?.textContent?.startsWith('Этот аккаунт не администратор'));
    assert.equal(await admin.inputValue('#login-pass'), '');
    assert.equal(await admin.evaluate(() => sessionStorage.getItem('orvane.admin.token')), null);
    expectRefusals(problems, 403);

    // The administrator grants stone; the log shows it and the player's stock follows.
    await admin.fill('#login-name', ADMIN);
    await admin.fill('#login-pass', ADMIN_PASSWORD);
    await admin.click('#btn-login');
    const row = admin.locator(`tr[data-login="${PLAYER.toLowerCase()}"]`);
    await row.waitFor();
    // The administrator's own account is no player and is left out of the list.
    assert.equal(await admin.locator(`tr[data-login="${ADMIN.toLowerCase()}"]`).count(), 0);
    await row.locator('input[type="number"]').fill('7');
    await row.locator('select').selectOption('stone');
    await row.getByRole('button', { name: 'Выдать' }).click();
    // The answer names the good as the page does; the log keeps the server's own line.
    await admin.waitForFunction((text) => document.getElementById('answer')?.textContent === text, `Выдано игроку ${PLAYER}: камень × 7`);
    const line = `Выдано 7 stone игроку ${PLAYER}`;
    await admin.waitForFunction((text) => document.getElementById('audit')?.firstElementChild?.textContent?.endsWith(` · ${text}`), line);
    const audit = await admin.locator('#audit li').first().textContent();
    assert.match(audit ?? '', new RegExp(`^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d UTC · ${ADMIN} · ${line}$`));

    // A refused message or password keeps what was typed; an accepted message clears the field.
    const long = 'Я'.repeat(301);
    await row.locator('textarea').fill(long);
    await row.getByRole('button', { name: 'Отправить' }).click();
    await admin.waitForFunction(() => document.getElementById('answer')?.textContent === 'Сообщение должно содержать от 1 до 300 символов');
    assert.equal(await row.locator('textarea').inputValue(), long);
    await row.locator('input[type="password"]').fill('short');
    await row.getByRole('button', { name: 'Сменить пароль' }).click();
    await admin.waitForFunction(() => document.getElementById('answer')?.textContent === 'Пароль должен содержать от 8 до 96 байт');
    assert.equal(await row.locator('input[type="password"]').inputValue(), 'short');
    const note = `${'Ж'.repeat(250)} конец`;
    await row.locator('textarea').fill(note);
    await row.getByRole('button', { name: 'Отправить' }).click();
    await admin.waitForFunction(() => document.getElementById('answer')?.textContent?.startsWith('Отправлено сообщение игроку'));
    // The page empties the field once its refresh after the answer is done, not with the answer.
    const box = await row.locator('textarea').elementHandle();
    await admin.waitForFunction((el) => /** @type {HTMLTextAreaElement} */ (el).value === '', box);
    await admin.screenshot({ path: join(ARTIFACTS, 'admin.png'), fullPage: true });

    await page.bringToFront();
    await page.waitForFunction((want) => {
      const row = [...document.querySelectorAll('#stock tr')].find((r) => r.textContent?.includes('Камень'));
      return Number(row?.querySelector('td.num')?.textContent?.split('/')[0]) === want;
    }, stoneBefore + 7, { timeout: 15000 });
    // The message arrives as an event and stays inside the panel's width.
    await page.waitForFunction(() => document.getElementById('toasts')?.textContent?.includes('Сообщение администрации: ЖЖЖ'));
    const fits = await page.evaluate(() => {
      const panel = /** @type {HTMLElement} */ (document.querySelector('.panel'));
      return panel.scrollWidth <= panel.clientWidth;
    });
    assert.ok(fits, 'a long message widens the panel');
    await page.screenshot({ path: join(ARTIFACTS, 'player-granted.png') });

    expectRefusals(problems, 400);
    assert.equal(problems.join('\n'), '');

    // Pausing play and closing one player's network play read differently on the player's page.
    // The browser itself logs each refused poll (status 423) meanwhile; those lines are the
    // expected answers, not faults of the page.
    for (const [button, shown] of /** @type {const} */ ([
      ['#btn-multiplayer', 'Многопользовательская игра приостановлена'],
      [`tr[data-login="${PLAYER.toLowerCase()}"] >> text=Закрыть сеть`, 'Администратор закрыл вам сетевую игру. Остальные играют; ждём, когда доступ вернут.'],
    ])) {
      await admin.bringToFront();
      await admin.click(button);
      // Pausing and closing are asked first.
      await admin.click('#confirm-yes');
      await page.bringToFront();
      await page.waitForSelector('#paused:not([hidden])', { timeout: 15000 });
      await page.waitForFunction((text) => document.getElementById('paused-text')?.textContent === text, shown, { timeout: 15000 });
      await page.screenshot({ path: join(ARTIFACTS, 'player-paused.png') });
      await admin.bringToFront();
      await admin.click(button === '#btn-multiplayer' ? button : `tr[data-login="${PLAYER.toLowerCase()}"] >> text=Вернуть сеть`);
      await page.bringToFront();
      await page.waitForSelector('#paused', { state: 'hidden', timeout: 15000 });
    }
    expectRefusals(problems, 423);
    assert.equal(problems.join('\n'), '');

    // Every move the page sent was taken by the server.
    assert.equal(await page.getAttribute('#map', 'data-refused-moves'), null);

    // A ban ends the session; the page says why it left the game, with no dialog left over the form.
    await page.click('#btn-market');
    await page.waitForSelector('#market[open]');
    await admin.bringToFront();
    await row.getByRole('button', { name: 'Заблокировать' }).click();
    await admin.click('#confirm-yes');
    await page.bringToFront();
    await page.waitForSelector('#login:not([hidden])', { timeout: 15000 });
    assert.match(await page.textContent('#login-error') ?? '', /^Сеанс завершён: .*заблокировал аккаунт/);
    assert.equal(await page.locator('dialog[open]').count(), 0);
    await admin.bringToFront();
    await row.getByRole('button', { name: 'Разблокировать' }).click();
    await admin.waitForFunction(() => document.getElementById('answer')?.textContent?.startsWith('Разблокирован аккаунт'));
    expectRefusals(problems, 401);

    // Logging out leaves no password in the form.
    await page.bringToFront();
    await enterGame(page, base, PLAYER, PLAYER_PASSWORD, false);
    await page.click('#btn-logout');
    await page.waitForSelector('#login:not([hidden])');
    assert.equal(await page.inputValue('#login-pass'), '');

    assert.equal(problems.join('\n'), '');
  } catch (e) {
    console.error(server.log);
    console.error(`player notices: ${await page.locator('#notices').textContent().catch(() => '')}`);
    throw e;
  } finally {
    await browser.close();
    await server.close();
  }
});
