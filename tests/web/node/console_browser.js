// The web console in Debian's chromium (headless), driven by puppeteer-core.
// Run by browser_test.cpp, which starts the server and hands over, in the
// environment: QUILL_WEB_URL, QUILL_RPC_PORT, QUILL_ADMIN_LOGIN,
// QUILL_ADMIN_PASSWORD, QUILL_HOME, QUILL_CHROMIUM, QUILL_SCREENSHOT.
// Every step checks what the page shows; the first failure ends the run
// with its reason. The password is never printed.
'use strict';

const fs = require('fs');
const net = require('net');
const path = require('path');
const puppeteer = require('puppeteer-core');

const env = process.env;
const url = env.QUILL_WEB_URL;
const timeout = 60000;

function fail(text) { throw new Error(text); }
function step(text) { console.log('step: ' + text); }

// --- a client program's connection, in MessagePack-RPC ---

function packString(s) {
  const bytes = Buffer.from(s, 'utf8');
  if (bytes.length < 32) return Buffer.concat([Buffer.from([0xa0 | bytes.length]), bytes]);
  return Buffer.concat([Buffer.from([0xd9, bytes.length]), bytes]);
}
function packArray(items) { return Buffer.concat([Buffer.from([0x90 | items.length]), ...items]); }
function packInt(n) { return Buffer.from([n & 0x7f]); }

class RpcClient {
  constructor(port) { this.port = port; this.id = 0; this.pending = Buffer.alloc(0); }
  connect() {
    return new Promise((resolve, reject) => {
      this.socket = net.connect({ host: '127.0.0.1', port: this.port }, resolve);
      this.socket.on('error', reject);
      this.socket.on('data', (d) => { this.pending = Buffer.concat([this.pending, d]); if (this.wake) this.wake(); });
    });
  }
  // Sends a call and waits for its answer's bytes (answers are small).
  async call(method, params) {
    this.pending = Buffer.alloc(0);
    const request = packArray([packInt(0), packInt(++this.id), packString(method), packArray(params.map(packString))]);
    this.socket.write(request);
    const until = Date.now() + 20000;
    while (this.pending.length === 0) {
      if (Date.now() > until) fail('no answer to ' + method);
      await new Promise((r) => { this.wake = r; setTimeout(r, 100); });
    }
    // [1, msgid, error, result]: an error is not nil (0xc0).
    if (this.pending[0] !== 0x94 || this.pending[3] !== 0xc0) fail(method + ' failed');
  }
  close() { this.socket.end(); }
}

// --- helpers on the page ---

async function text(page, selector) { return page.$eval(selector, (e) => e.textContent); }
async function waitText(page, selector, wanted, what) {
  try {
    await page.waitForFunction((s, w) => {
      const e = document.querySelector(s);
      return e && e.textContent.includes(w);
    }, { timeout }, selector, wanted);
  } catch (e) {
    const seen = await page.$eval(selector, (x) => x.textContent).catch(() => '(none)');
    fail(what + ': "' + wanted + '" not shown in ' + selector + ', it shows "' + seen + '"');
  }
}
async function waitGone(page, selector, unwanted, what) {
  try {
    await page.waitForFunction((s, w) => {
      const e = document.querySelector(s);
      return e && !e.textContent.includes(w);
    }, { timeout }, selector, unwanted);
  } catch (e) {
    fail(what + ': "' + unwanted + '" still shown in ' + selector);
  }
}
// Clicks in the page itself: a table that is drawn again meanwhile leaves
// no stale handle behind.
async function clickId(page, id) {
  await page.waitForFunction((i) => document.getElementById(i), { timeout }, id);
  await page.evaluate((i) => document.getElementById(i).click(), id);
}
async function openTab(page, name) { await page.click('button.tab[data-page="' + name + '"]'); }

function setConfig(key, value) {
  const file = path.join(env.QUILL_HOME, 'CONFIG.INI');
  let lines = fs.readFileSync(file, 'latin1').split(/\r?\n/);
  lines = lines.filter((l) => !l.toLowerCase().startsWith(key.toLowerCase() + '='));
  const at = lines.findIndex((l) => l.trim().toUpperCase() === '[SERVER]');
  lines.splice(at + 1, 0, key + '=' + value);
  fs.writeFileSync(file, lines.join('\r\n'), 'latin1');
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: env.QUILL_CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--lang=zh-CN'],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 900, height: 640 });
    page.on('dialog', (d) => d.accept());
    const requests = [];
    page.on('request', (r) => requests.push(r.url()));

    step('a wrong password is refused');
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForSelector('#login-form', { visible: true, timeout });
    await page.type('#login-name', env.QUILL_ADMIN_LOGIN);
    await page.type('#login-password', 'not-the-password');
    await page.click('#login-submit');
    await waitText(page, '#login-error', '登录名或密码不正确', 'wrong password');
    if (!(await page.$eval('#console-view', (e) => e.hidden))) fail('the console shows after a wrong password');

    step('log in');
    await page.type('#login-password', env.QUILL_ADMIN_PASSWORD);
    await page.click('#login-submit');
    await page.waitForSelector('#console-view', { visible: true, timeout });
    await waitText(page, '#st-build', 'Build ', 'status');
    await waitText(page, '#st-users', '0', 'user count');
    const cookies = await page.cookies();
    const session = cookies.find((c) => c.name === 'quill_session');
    if (!session || !session.httpOnly || session.sameSite !== 'Strict') fail('session cookie flags: ' + JSON.stringify(session));
    if (await page.evaluate(() => document.cookie.includes('quill_session'))) fail('the page script can read the session');

    step('a client connects and disconnects, live');
    await page.waitForSelector('#st-live.on', { timeout });
    const client = new RpcClient(Number(env.QUILL_RPC_PORT));
    await client.connect();
    await client.call('ConnectDB', ['PC-WEB', '127.0.0.1']);
    await waitText(page, '#connections tbody', 'PC-WEB', 'connection list');
    await client.call('NetConnect', ['{WEB-BROWSER-TEST}']);
    await waitText(page, '#st-users', '1', 'user count after NetConnect');
    const row = await page.$$eval('#connections tbody tr', (rows) => rows.map((r) => Array.from(r.cells, (c) => c.textContent)));
    if (!row.some((r) => r[0] === 'PC-WEB' && r[1] === '127.0.0.1' && /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/.test(r[2])))
      fail('connection row: ' + JSON.stringify(row));
    await page.screenshot({ path: env.QUILL_SCREENSHOT });
    await client.call('DisConnect', ['{WEB-BROWSER-TEST}', 'PC-WEB', '127.0.0.1']);
    await waitGone(page, '#connections tbody', 'PC-WEB', 'connection list after DisConnect');
    await waitText(page, '#st-users', '0', 'user count after DisConnect');
    client.close();

    step('create and delete an account set');
    await openTab(page, 'accounts');
    await waitText(page, '#accounts tbody', '演示账套', 'catalogue');
    await page.type('#acc-dbname', 'webshop');
    await page.type('#acc-fullname', '网店');
    await page.select('#acc-template', '0');
    await page.click('#acc-create');
    await waitText(page, '#message', '结果代码 0', 'create');
    await waitText(page, '#accounts tbody', '网店', 'catalogue after create');
    await page.click('#acc-create');
    await waitText(page, '#message', '结果代码 -2146825146：同名的数据库已经存在', 'create again');
    await clickId(page, 'delete-webshop');
    await waitText(page, '#message', '结果代码 0', 'delete');
    await waitGone(page, '#accounts tbody', 'webshop', 'catalogue after delete');

    step('back up and restore');
    await openTab(page, 'backups');
    await page.waitForSelector('#bk-dbname option[value="demo"]', { timeout });
    await page.select('#bk-dbname', 'demo');
    await page.type('#bk-file', 'web.bak');
    await page.click('#bk-create');
    await waitText(page, '#message', '结果代码 0', 'backup');
    await waitText(page, '#backups tbody', 'web.bak', 'register');
    await page.click('#bk-create');
    await waitText(page, '#message', '结果代码 -1：同名的备份文件已经存在', 'backup again');
    await clickId(page, 'restore-web.bak');
    await waitText(page, '#message', '结果代码 0', 'restore');

    step('follow an upgrade run');
    await openTab(page, 'upgrades');
    await page.waitForSelector('#up-scripts option[value="web_demo"]', { timeout });
    await page.select('#up-dbname', 'demo');
    await page.select('#up-scripts', 'web_demo');
    await page.click('#up-start');
    await waitText(page, '#message', '升级已开始', 'upgrade start');
    await waitText(page, '#upgrades tbody', '完成', 'upgrade run');
    await waitText(page, '#upgrades tbody', '82/82', 'upgrade progress');

    step('change a setting');
    await openTab(page, 'settings');
    await page.waitForSelector('#set-COMMANDTIMEOUT', { timeout });
    await page.$eval('#set-COMMANDTIMEOUT', (e) => { e.value = '2001'; });
    await clickId(page, 'save-COMMANDTIMEOUT');
    await waitText(page, '#message', '0 to 2000', 'refused setting');
    await page.$eval('#set-COMMANDTIMEOUT', (e) => { e.value = '45'; });
    await clickId(page, 'save-COMMANDTIMEOUT');
    await waitText(page, '#message', 'COMMANDTIMEOUT 已保存', 'setting');
    await waitText(page, '#settings tbody', '45', 'setting shown');

    step('read the log');
    await openTab(page, 'log');
    await waitText(page, '#log-lines', 'web console: logged in', 'log');
    await page.type('#log-filter', 'CreateZT');
    await page.click('#log-apply');
    try {
      await page.waitForFunction(() => {
        const lines = document.getElementById('log-lines').textContent.split('\n');
        return lines.some((l) => l.includes('CreateZT webshop -> 0')) && lines.every((l) => l.includes('CreateZT'));
      }, { timeout });
    } catch (e) {
      fail('the filtered log shows: ' + (await text(page, '#log-lines')).split('\n').join(' | '));
    }
    const download = await page.evaluate(async () => {
      const r = await fetch('/api/log/download');
      return { status: r.status, disposition: r.headers.get('Content-Disposition'), body: await r.text() };
    });
    if (download.status !== 200 || !/attachment; filename="\d{8}\.log"/.test(download.disposition) ||
        !download.body.includes('DeleteZT webshop -> 0'))
      fail('download: ' + download.status + ' ' + download.disposition);
    if (download.body.includes(env.QUILL_ADMIN_PASSWORD) || download.body.includes('not-the-password'))
      fail('a password is in the log');

    step('the metrics on the console\'s port');
    const metrics = await page.evaluate(async () => {
      const r = await fetch('/metrics');
      return { status: r.status, body: await r.text() };
    });
    if (metrics.status !== 200 || !metrics.body.includes('quill_clients_connected'))
      fail('/metrics: ' + metrics.status + ' ' + metrics.body.slice(0, 200));

    step('a change without the CSRF token is refused');
    const forged = await page.evaluate(async () => {
      const r = await fetch('/api/backups/forget', {
        method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'file=web.bak',
      });
      return r.status;
    });
    if (forged !== 403) fail('a change without its token got ' + forged);
    await openTab(page, 'backups');
    await waitText(page, '#backups tbody', 'web.bak', 'register after the forged change');

    step('an expired session is refused');
    setConfig('WebSessionTimeout', '1');
    await new Promise((r) => setTimeout(r, 2500));
    await openTab(page, 'accounts');
    await page.waitForSelector('#login-view', { visible: true, timeout });
    await waitText(page, '#login-error', '会话已过期', 'expired session');
    const after = await page.evaluate(async () => (await fetch('/api/accounts')).status);
    if (after !== 401) fail('the expired session still gets ' + after);
    setConfig('WebSessionTimeout', '900');

    const outside = requests.filter((u) => !u.startsWith(url));
    if (outside.length) fail('the page fetched from elsewhere: ' + outside.join(' '));
    console.log('all steps passed');
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.log('failed: ' + e.message);
  process.exit(1);
});
