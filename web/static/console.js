// The console's page: login, then the status (live through server-sent
// events), account sets, backups, upgrade runs and the day's log, all
// through /api of the same server.
'use strict';

const state = { csrf: '', events: null, upgradeTimer: null, page: 'status' };

const $ = (id) => document.getElementById(id);

// The meaning of a result code, as the client programs explain them.
function codeText(kind, code) {
  const texts = {
    0: '完成',
    [-2]: '服务器使用 Windows 身份验证，不能执行',
    [-10]: '有其他用户连接，不能恢复',
    [-2146825146]: '同名的数据库已经存在',
    [-100]: '升级脚本不存在',
    [-101]: '服务器没有可用的脚本执行器',
  };
  if (code === -1) {
    if (kind === 'backup') return '同名的备份文件已经存在';
    if (kind === 'restore') return '备份文件不存在';
    return '登录名或密码不符';
  }
  if (code === -8) return '操作失败';
  return texts[code] || '';
}

function showMessage(text, good) {
  const m = $('message');
  m.textContent = text;
  m.className = 'message ' + (good ? 'good' : 'bad');
}

function showResult(kind, r) {
  if (!r.ok) { showMessage('失败：' + r.message, false); return; }
  const text = codeText(kind, r.code);
  showMessage('结果代码 ' + r.code + (text ? '：' + text : '') + (r.message ? ' ' + r.message : ''), r.code === 0);
}

async function api(method, path, params) {
  const options = { method, credentials: 'same-origin', headers: {} };
  if (method === 'POST') {
    options.headers['X-CSRF-Token'] = state.csrf;
    options.headers['Content-Type'] = 'application/x-www-form-urlencoded';
    options.body = new URLSearchParams(params || {}).toString();
  }
  const response = await fetch(path, options);
  let body = {};
  try { body = await response.json(); } catch (e) { body = {}; }
  if (response.status === 401 && path !== '/api/login') {
    showLogin(state.csrf ? '会话已过期，请重新登录。' : '');
    throw new Error('login');
  }
  if (!response.ok) {
    const error = new Error(body.error || String(response.status));
    error.status = response.status;
    error.body = body;
    throw error;
  }
  return body;
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.appendChild(td);
  return td;
}

function button(td, text, id, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.id = id;
  b.addEventListener('click', onClick);
  td.appendChild(b);
  return b;
}

function formatUptime(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600);
  const m = Math.floor(seconds % 3600 / 60), s = seconds % 60;
  return (d ? d + '天 ' : '') + h + '小时 ' + m + '分 ' + s + '秒';
}

// --- login ---

function showLogin(text) {
  stopEvents();
  state.csrf = '';
  $('console-view').hidden = true;
  $('who').hidden = true;
  $('login-view').hidden = false;
  $('login-error').textContent = text || '';
}

function showConsole(login) {
  $('login-view').hidden = true;
  $('console-view').hidden = false;
  $('who').hidden = false;
  $('who-login').textContent = login;
  openPage(state.page);
}

async function login(event) {
  event.preventDefault();
  const params = { login: $('login-name').value, password: $('login-password').value };
  $('login-password').value = '';
  try {
    const r = await api('POST', '/api/login', params);
    state.csrf = r.csrf;
    showConsole(r.login);
  } catch (e) {
    const texts = {
      refused: '登录名或密码不正确。',
      role: '该登录名不属于 sysadmin 角色。',
      locked: '失败次数过多，已暂时锁定，请稍后再试。',
      unavailable: '无法连接数据库服务器。',
    };
    $('login-error').textContent = texts[e.message] || '登录失败。';
  }
}

async function logout() {
  try { await api('POST', '/api/logout', {}); } catch (e) { /* gone already */ }
  showLogin('');
}

// --- pages ---

function openPage(page) {
  state.page = page;
  document.querySelectorAll('.tab').forEach((t) => t.classList.toggle('active', t.dataset.page === page));
  document.querySelectorAll('.page').forEach((p) => { p.hidden = p.id !== 'page-' + page; });
  if (page === 'status') startEvents(); else stopEvents();
  if (page !== 'upgrades' && state.upgradeTimer) { clearInterval(state.upgradeTimer); state.upgradeTimer = null; }
  const loaders = {
    status: loadStatus, accounts: loadAccounts, backups: loadBackups, upgrades: loadUpgrades, log: loadLog,
    settings: loadSettings,
  };
  loaders[page]().catch(() => {});
}

function renderStatus(s) {
  $('st-build').textContent = s.build;
  $('st-ip').textContent = s.localAddress;
  $('st-bind').textContent = s.bindAddress;
  $('st-rpc').textContent = s.rpcPort;
  $('st-tds').textContent = s.tdsPort || '关闭';
  $('st-web').textContent = s.webPort + (s.tls ? ' (HTTPS)' : '');
  $('st-uptime').textContent = formatUptime(s.uptimeSeconds);
  $('st-users').textContent = s.userCount;
  $('st-remote-box').hidden = !s.remoteState;
  $('st-remote').textContent = s.remoteState;
  const body = $('connections').tBodies[0];
  body.textContent = '';
  for (const c of s.connections) {
    const row = body.insertRow();
    cell(row, c.machine);
    cell(row, c.address);
    cell(row, c.loginTime);
  }
}

async function loadStatus() { renderStatus(await api('GET', '/api/status')); }

function startEvents() {
  if (state.events) return;
  const source = new EventSource('/api/events');
  state.events = source;
  source.addEventListener('status', (e) => {
    $('st-live').classList.add('on');
    renderStatus(JSON.parse(e.data));
  });
  source.onerror = () => {
    $('st-live').classList.remove('on');
    // The stream ends with the session: find out whether it still lives.
    if (source.readyState === EventSource.CLOSED) {
      state.events = null;
      api('GET', '/api/session').then(() => { if (state.page === 'status') startEvents(); }).catch(() => {});
    }
  };
}

function stopEvents() {
  if (state.events) { state.events.close(); state.events = null; }
  $('st-live').classList.remove('on');
}

function fillDatabases(select, accounts) {
  const chosen = select.value;
  select.textContent = '';
  for (const a of accounts) {
    const o = document.createElement('option');
    o.value = a.dbname;
    o.textContent = a.dbname + (a.fullname ? ' (' + a.fullname + ')' : '');
    select.appendChild(o);
  }
  if (chosen) select.value = chosen;
}

async function loadAccounts() {
  const r = await api('GET', '/api/accounts');
  const body = $('accounts').tBodies[0];
  body.textContent = '';
  for (const a of r.accounts) {
    const row = body.insertRow();
    row.dataset.dbname = a.dbname;
    cell(row, a.order);
    cell(row, a.dbname);
    cell(row, a.fullname);
    button(cell(row, ''), '删除', 'delete-' + a.dbname, async () => {
      if (!window.confirm('删除账套 ' + a.dbname + '？其数据库将被删除。')) return;
      showMessage('正在删除…', true);
      showResult('delete', await api('POST', '/api/accounts/delete', { order: a.order, dbname: a.dbname }));
      await loadAccounts();
    });
  }
  return r.accounts;
}

async function createAccount(event) {
  event.preventDefault();
  showMessage('正在创建…', true);
  const r = await api('POST', '/api/accounts/create', {
    dbname: $('acc-dbname').value, fullname: $('acc-fullname').value, template: $('acc-template').value,
  });
  showResult('create', r);
  await loadAccounts();
}

async function loadBackups() {
  const [accounts, r] = await Promise.all([api('GET', '/api/accounts'), api('GET', '/api/backups')]);
  fillDatabases($('bk-dbname'), accounts.accounts);
  const names = new Map(accounts.accounts.map((a) => [a.dbname, a.fullname]));
  state.names = names;
  const body = $('backups').tBodies[0];
  body.textContent = '';
  for (const b of r.backups) {
    const row = body.insertRow();
    row.dataset.file = b.file;
    cell(row, b.file);
    cell(row, b.database);
    cell(row, b.name);
    cell(row, b.date);
    const td = cell(row, '');
    button(td, '恢复', 'restore-' + b.file, async () => {
      if (!window.confirm('用 ' + b.file + ' 恢复账套 ' + b.database + '？当前数据将被覆盖。')) return;
      showMessage('正在恢复…', true);
      showResult('restore', await api('POST', '/api/backups/restore', { dbname: b.database, file: b.file }));
    });
    button(td, '移除记录', 'forget-' + b.file, async () => {
      showResult('forget', await api('POST', '/api/backups/forget', { file: b.file }));
      await loadBackups();
    });
  }
}

async function createBackup(event) {
  event.preventDefault();
  const dbname = $('bk-dbname').value;
  showMessage('正在备份…', true);
  const r = await api('POST', '/api/backups/create', {
    dbname, file: $('bk-file').value, fullname: (state.names && state.names.get(dbname)) || '',
  });
  showResult('backup', r);
  await loadBackups();
}

const runStatus = { [-100]: '进行中', 0: '完成', [-104]: '失败' };

async function loadUpgrades() {
  const [accounts, r] = await Promise.all([api('GET', '/api/accounts'), api('GET', '/api/upgrades')]);
  fillDatabases($('up-dbname'), accounts.accounts);
  const scripts = $('up-scripts');
  if (scripts.options.length !== r.scripts.length) {
    scripts.textContent = '';
    for (const name of r.scripts) {
      const o = document.createElement('option');
      o.value = name;
      o.textContent = name;
      scripts.appendChild(o);
    }
  }
  renderRuns(r.runs);
  const running = r.runs.some((run) => run.status === -100);
  if (running && !state.upgradeTimer) state.upgradeTimer = setInterval(pollRuns, 500);
}

function renderRuns(runs) {
  const body = $('upgrades').tBodies[0];
  body.textContent = '';
  for (const run of runs) {
    const row = body.insertRow();
    row.dataset.index = run.index;
    row.dataset.status = run.status;
    cell(row, run.index);
    cell(row, run.dbname);
    cell(row, run.scripts);
    const td = cell(row, '');
    const bar = document.createElement('progress');
    bar.max = run.total;
    bar.value = run.position;
    td.appendChild(bar);
    td.append(' ' + run.position + '/' + run.total);
    cell(row, runStatus[run.status] || String(run.status));
    cell(row, run.message);
  }
}

async function pollRuns() {
  try {
    const r = await api('GET', '/api/upgrades');
    renderRuns(r.runs);
    if (!r.runs.some((run) => run.status === -100)) { clearInterval(state.upgradeTimer); state.upgradeTimer = null; }
  } catch (e) {
    clearInterval(state.upgradeTimer);
    state.upgradeTimer = null;
  }
}

async function startUpgrade(event) {
  event.preventDefault();
  const chosen = Array.from($('up-scripts').selectedOptions).map((o) => o.value);
  const r = await api('POST', '/api/upgrades/start', { dbname: $('up-dbname').value, scripts: chosen.join(';') });
  if (r.ok && r.code >= 0) showMessage('升级已开始（序号 ' + r.code + '）', true); else showResult('upgrade', r);
  await loadUpgrades();
}

async function loadLog(event) {
  if (event) event.preventDefault();
  const filter = $('log-filter').value;
  const r = await api('GET', '/api/log?filter=' + encodeURIComponent(filter));
  $('log-file').textContent = r.file;
  $('log-cut').hidden = !r.cut;
  $('log-lines').textContent = r.lines.join('\n');
}

async function loadSettings() {
  const r = await api('GET', '/api/settings');
  const body = $('settings').tBodies[0];
  body.textContent = '';
  for (const item of r.settings) {
    const row = body.insertRow();
    cell(row, item.key);
    cell(row, item.value);
    const input = document.createElement('input');
    input.id = 'set-' + item.key;
    input.value = item.value;
    cell(row, '').appendChild(input);
    button(cell(row, ''), '保存', 'save-' + item.key, guard(async () => {
      // The table is drawn anew before the outcome shows, so what the
      // operator reads next to the message is already the saved state.
      let outcome;
      try {
        await api('POST', '/api/settings', { key: item.key, value: input.value });
        outcome = [item.key + ' 已保存', true];
      } catch (e) {
        if (e.status !== 400) throw e;
        outcome = [item.key + '：' + e.body.message, false];
      }
      await loadSettings();
      showMessage(outcome[0], outcome[1]);
    }));
  }
}

function guard(handler) {
  return (event) => handler(event).catch((e) => {
    if (e.message === 'login') return;
    if (e.message === 'csrf') showMessage('请求被拒绝（缺少令牌），请刷新页面。', false);
    else showMessage('失败：' + ((e.body && e.body.message) || e.message), false);
  });
}

document.addEventListener('DOMContentLoaded', () => {
  $('login-form').addEventListener('submit', login);
  $('logout').addEventListener('click', logout);
  document.querySelectorAll('.tab').forEach((t) => t.addEventListener('click', () => openPage(t.dataset.page)));
  $('account-form').addEventListener('submit', guard(createAccount));
  $('backup-form').addEventListener('submit', guard(createBackup));
  $('upgrade-form').addEventListener('submit', guard(startUpgrade));
  $('log-form').addEventListener('submit', guard(loadLog));
  api('GET', '/api/session').then((s) => { state.csrf = s.csrf; showConsole(s.login); }).catch(() => {});
});
