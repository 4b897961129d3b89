// tedious against the embedded engine's TDS listener: the main paths of a
// Node.js client. Run by tests/tds/tedious_test.cpp with TDS_PORT,
// TDS_PASSWORD and TDS_DATABASE set; prints "ok <step>" per step and exits
// non-zero with the reason on the first failure.
'use strict';

const assert = require('assert');
const { Connection, Request, TYPES } = require('tedious');

const port = Number(process.env.TDS_PORT);
const password = process.env.TDS_PASSWORD;
const database = process.env.TDS_DATABASE;
// TDS_ENCRYPT=1: everything in TLS (the server's certificate is trusted as it is).
const encrypt = process.env.TDS_ENCRYPT === '1';

function connect(user = 'sa', pass = password) {
  const config = {
    server: '127.0.0.1',
    authentication: { type: 'default', options: { userName: user, password: pass } },
    options: { port, database, encrypt, trustServerCertificate: true, rowCollectionOnRequestCompletion: true,
               useColumnNames: false, connectTimeout: 10000, requestTimeout: 30000 },
  };
  return new Promise((resolve, reject) => {
    const c = new Connection(config);
    c.on('connect', (err) => (err ? reject(err) : resolve(c)));
    c.connect();
  });
}

// Runs a request; resolves with rows (arrays of values), messages, return
// values, the procedure status and the row count.
function run(c, request, kind = 'execSql') {
  return new Promise((resolve, reject) => {
    const out = { rows: [], sets: 0, infos: [], errors: [], outputs: {}, status: undefined, rowCount: undefined };
    const onInfo = (m) => out.infos.push(m);
    const onError = (m) => out.errors.push(m);
    c.on('infoMessage', onInfo);
    c.on('errorMessage', onError);
    request.on('columnMetadata', () => { out.sets += 1; });
    request.on('row', (columns) => out.rows.push(columns.map((col) => col.value)));
    request.on('returnValue', (name, value) => { out.outputs[name] = value; });
    request.on('doneProc', (rowCount, more, returnStatus) => { if (out.status === undefined) out.status = returnStatus; });
    request.callback = (err, rowCount) => {
      c.removeListener('infoMessage', onInfo);
      c.removeListener('errorMessage', onError);
      out.rowCount = rowCount;
      if (err) { err.out = out; reject(err); } else resolve(out);
    };
    c[kind](request);
  });
}

function sql(c, text) { return run(c, new Request(text, () => {})); }

function transaction(c, method, ...args) {
  return new Promise((resolve, reject) => c[method]((err) => (err ? reject(err) : resolve()), ...args));
}

async function main() {
  const c = await connect();
  console.log('ok login');

  let r = await sql(c, "select db_name() as db, N'演示账套' as n, '服装鞋业' as v, 6 * 7 as answer");
  assert.deepStrictEqual(r.rows[0], [database, '演示账套', '服装鞋业', 42]);
  console.log('ok batch');
  if (encrypt) {
    c.close();
    return;
  }

  r = await sql(c, 'select 1 as a; select 2 as b, 3 as c; select 4 as d where 1 = 0');
  assert.strictEqual(r.sets, 3);
  assert.deepStrictEqual(r.rows, [[1], [2, 3]]);
  console.log('ok several result sets');

  // Every type as a parameter of sp_executesql and back.
  const when = new Date(Date.UTC(2024, 1, 29, 23, 59, 59, 997));
  const guid = '6F9619FF-8B86-D011-B42D-00C04FC964FF';
  const bytes = Buffer.from([0, 1, 2, 0xfe, 0xff]);
  const req = new Request(
    'select @i, @s, @t, @b, @bit, @d, @m, @f, @r, @dt, @v, @n, @bin, @g, @nul, @nulv', () => {});
  req.addParameter('i', TYPES.Int, -2147483648);
  req.addParameter('s', TYPES.SmallInt, -32768);
  req.addParameter('t', TYPES.TinyInt, 255);
  req.addParameter('b', TYPES.BigInt, '9007199254740993');
  req.addParameter('bit', TYPES.Bit, true);
  req.addParameter('d', TYPES.Decimal, 1234.5678, { precision: 18, scale: 4 });
  req.addParameter('m', TYPES.Money, -922337203685.4775);
  req.addParameter('f', TYPES.Float, 0.1);
  req.addParameter('r', TYPES.Real, 1.5);
  req.addParameter('dt', TYPES.DateTime, when);
  req.addParameter('v', TYPES.VarChar, '中文 varchar');
  req.addParameter('n', TYPES.NVarChar, '演示 ✓ 𠀀');
  req.addParameter('bin', TYPES.VarBinary, bytes);
  req.addParameter('g', TYPES.UniqueIdentifier, guid);
  req.addParameter('nul', TYPES.Int, null);
  req.addParameter('nulv', TYPES.NVarChar, null);
  r = await run(c, req);
  const row = r.rows[0];
  assert.strictEqual(row[0], -2147483648);
  assert.strictEqual(row[1], -32768);
  assert.strictEqual(row[2], 255);
  assert.strictEqual(row[3], '9007199254740993');
  assert.strictEqual(row[4], true);
  assert.strictEqual(row[5], 1234.5678);
  assert.strictEqual(row[6], -922337203685.4775);
  assert.strictEqual(row[7], 0.1);
  assert.strictEqual(row[8], 1.5);
  assert.strictEqual(row[9].getTime(), when.getTime());
  assert.strictEqual(row[10], '中文 varchar');
  assert.strictEqual(row[11], '演示 ✓ 𠀀');
  assert.ok(Buffer.compare(row[12], bytes) === 0);
  assert.strictEqual(row[13], guid);
  assert.strictEqual(row[14], null);
  assert.strictEqual(row[15], null);
  console.log('ok parameters of each type');

  // date, time, datetime2 and datetimeoffset in their TDS 7.3+ types
  // (tedious reads them as UTC; a time lies on 1970-01-01).
  r = await sql(c, "select cast('2024-02-29' as date), cast('13:45:10.1234567' as time), " +
    "cast('2024-02-29 13:45:10.123' as datetime2(3)), cast('2024-02-29 13:45:10 +08:00' as datetimeoffset(0)), " +
    'cast(null as datetime2)');
  const [dateOnly, timeOnly, dt2, dto, nullDt2] = r.rows[0];
  assert.strictEqual(dateOnly.getTime(), Date.UTC(2024, 1, 29));
  assert.strictEqual(timeOnly.getTime(), Date.UTC(1970, 0, 1, 13, 45, 10, 123));
  assert.strictEqual(timeOnly.nanosecondsDelta, 0.0004567);
  assert.strictEqual(dt2.getTime(), Date.UTC(2024, 1, 29, 13, 45, 10, 123));
  assert.strictEqual(dto.getTime(), Date.UTC(2024, 1, 29, 5, 45, 10));
  assert.strictEqual(nullDt2, null);
  // ... and as parameters, which come back as they went.
  const sent = [new Date(Date.UTC(2024, 1, 29)), new Date(Date.UTC(1970, 0, 1, 13, 45, 10, 123)),
    new Date(Date.UTC(2024, 1, 29, 13, 45, 10, 123)), new Date(Date.UTC(2024, 1, 29, 5, 45, 10))];
  const dateReq = new Request('select @d, @t, @d2, @o, datepart(millisecond, @d2)', () => {});
  dateReq.addParameter('d', TYPES.Date, sent[0]);
  dateReq.addParameter('t', TYPES.Time, sent[1], { scale: 3 });
  dateReq.addParameter('d2', TYPES.DateTime2, sent[2], { scale: 3 });
  dateReq.addParameter('o', TYPES.DateTimeOffset, sent[3], { scale: 0 });
  r = await run(c, dateReq);
  for (let i = 0; i < 4; i += 1) assert.strictEqual(r.rows[0][i].getTime(), sent[i].getTime(), `date parameter ${i}`);
  assert.strictEqual(r.rows[0][4], 123);
  console.log('ok date types');

  // Output parameters of sp_executesql.
  const outReq = new Request('set @total = @qty * 2.5 set @label = N\'合计\'', () => {});
  outReq.addParameter('qty', TYPES.Int, 4);
  outReq.addOutputParameter('total', TYPES.Decimal, null, { precision: 18, scale: 2 });
  outReq.addOutputParameter('label', TYPES.NVarChar, null, { length: 10 });
  r = await run(c, outReq);
  assert.strictEqual(r.outputs.total, 10);
  assert.strictEqual(r.outputs.label, '合计');
  console.log('ok output parameters');

  // A stored procedure by name: named parameters, OUTPUT, return status.
  await sql(c, 'create procedure p_price @qty int, @price money, @total money output, @note varchar(20) = \'默认\' output '
    + 'as set @total = @qty * @price set @note = @note + \'!\' select @qty as q return 5');
  const proc = new Request('p_price', () => {});
  proc.addParameter('qty', TYPES.Int, 3);
  proc.addParameter('price', TYPES.Money, 12.25);
  proc.addOutputParameter('total', TYPES.Money);
  proc.addOutputParameter('note', TYPES.VarChar, '备注', { length: 20 });
  r = await run(c, proc, 'callProcedure');
  assert.deepStrictEqual(r.rows, [[3]]);
  assert.strictEqual(r.status, 5);
  assert.strictEqual(r.outputs.total, 36.75);
  assert.strictEqual(r.outputs.note, '备注!');
  console.log('ok procedure');

  // Transactions through the transaction manager requests.
  await sql(c, 'create table ledger (n int)');
  await transaction(c, 'beginTransaction');
  await sql(c, 'insert ledger values (1)');
  await transaction(c, 'commitTransaction');
  await transaction(c, 'beginTransaction');
  await sql(c, 'insert ledger values (2)');
  await transaction(c, 'rollbackTransaction');
  r = await sql(c, 'select n, @@trancount from ledger');
  assert.deepStrictEqual(r.rows, [[1, 0]]);
  console.log('ok transactions');

  // PRINT and RAISERROR with their number, state, class, procedure and line.
  await sql(c, "create procedure p_warn as\nprint 'checking'\nraiserror('库存不足 %d', 16, 2, 7)");
  const warn = await run(c, new Request('p_warn', () => {}), 'callProcedure').catch((e) => e.out);
  const printed = warn.infos.find((m) => m.message === 'checking');
  const raised = warn.errors.find((m) => m.number === 50000);
  assert.ok(printed, 'PRINT message');
  assert.ok(raised, 'RAISERROR message');
  assert.strictEqual(raised.message, '库存不足 7');
  assert.strictEqual(raised.state, 2);
  assert.strictEqual(raised.class, 16);
  assert.strictEqual(raised.procName, 'p_warn');
  assert.strictEqual(raised.lineNumber, 3);
  console.log('ok messages');

  // Cancelling a running batch; the connection goes on.
  const started = Date.now();
  const slow = run(c, new Request("waitfor delay '00:00:20' select 1", () => {}));
  setTimeout(() => c.cancel(), 300);
  await assert.rejects(slow, (e) => e.code === 'ECANCEL');
  assert.ok(Date.now() - started < 10000);
  r = await sql(c, 'select 9');
  assert.deepStrictEqual(r.rows, [[9]]);
  console.log('ok cancel');

  c.close();

  await assert.rejects(connect('sa', 'wrong password'), (e) => e.code === 'ELOGIN' && /Login failed/.test(e.message));
  console.log('ok wrong password');
}

main().then(() => process.exit(0), (e) => {
  console.error('FAILED:', e && e.stack ? e.stack : e);
  process.exit(1);
});
