// The review service's web view in a real browser: Debian's Chromium, driven
// by playwright-core, against a running service.
//
// A reviewer signs in with a token, uploads a set through the form and lands
// on its page, finds it in the list, filters by verdict, opens its page,
// downloads its manifest (byte-identical to the file uploaded) and signs out.
// A page on another origin that posts the upload form without the CSRF token
// is refused with 403 and keeps nothing. A set whose texts are hostile (its
// declared stations and tool, its asset's file name; its identity too, which
// is shown only where signatures are checked) shows them as text: no element,
// no dialog. Every response of the service carries its
// policy headers, and the browser asks nothing of any host but 127.0.0.1.
//
// The CTest test ServeBrowser.* (../web_view_browser_test.cpp) starts the
// service, makes the token and runs this. By hand, against a service started
// beforehand without allowed signers (the example set is unsigned, and must
// come out VERIFIED):
//
//   data=$(mktemp -d)
//   token=$(talvane serve token add --data "$data" --name browser --role review)
//   talvane serve --data "$data" --listen 127.0.0.1:8080 &
//   cd tests/serve/browser && npm ci
//   TALVANE_SERVE_URL=http://127.0.0.1:8080 TALVANE_SERVE_TOKEN="$token" npm test
//
// With TALVANE_SERVE_DATA naming the service's data folder as well, the post
// from another origin is also shown to leave no file in it.
//
// The set's page is expected to link its files as /sets/ID/files/NAME, the
// web view's downloads under the session.
//
// Without TALVANE_SERVE_URL, the token, Chromium or playwright-core the test
// skips; with TALVANE_REQUIRE_TEST_PREREQUISITES=1 (as in continuous
// integration) it fails instead.

import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

const here = dirname(fileURLToPath(import.meta.url));
const examples = process.env.TALVANE_EXAMPLES ?? join(here, '..', '..', '..', 'examples');
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const base = process.env.TALVANE_SERVE_URL?.replace(/\/$/, '');
const token = process.env.TALVANE_SERVE_TOKEN;
// The service's data folder, when this machine can see it: the refused post is then also shown to leave no file.
const dataFolder = process.env.TALVANE_SERVE_DATA;
const required = ['1', 'ON', 'on', 'true'].includes(process.env.TALVANE_REQUIRE_TEST_PREREQUISITES ?? '');

// What is missing to run, or nothing.
async function missing() {
  if (!base) return 'TALVANE_SERVE_URL is not set (the running service to test)';
  if (!token) return 'TALVANE_SERVE_TOKEN is not set (a review token of that service)';
  if (!existsSync(chromiumPath)) return `no Chromium at ${chromiumPath}`;
  try {
    await import('playwright-core');
  } catch {
    return 'playwright-core is not installed (npm install in tests/serve/browser)';
  }
  return null;
}

const absent = await missing();
if (absent && required) throw new Error(`the browser test cannot run: ${absent}`);
// The browser resolves no name (below) and the token goes nowhere else.
if (base && new URL(base).hostname !== '127.0.0.1') {
  throw new Error(`TALVANE_SERVE_URL must name a service on 127.0.0.1, not ${base}`);
}

// One run's names, so that its sets are told apart from any other run's in the list.
const run = randomBytes(6).toString('hex');

// Texts that would become markup, leave an attribute or end a raw-text element if not escaped.
const hostile = {
  station: '<script>alert("station")</script>',
  tool: '"><img src=x onerror=alert("tool")>',
  fileName: `</textarea><img src=x onerror=alert(1)>${run}.png`,
  identity: "' onmouseover='alert(1)",
};

async function exampleFiles(folder) {
  return {
    manifest: await readFile(join(examples, folder, 'provenance.json')),
    log: await readFile(join(examples, folder, 'actions.jsonl')),
    asset: await readFile(join(examples, folder, 'sprite.png')),
  };
}

// The example manifest with hostile stations and tool: readable, so its page
// shows them, and failing its checks (it declares one action more than the
// log holds), so that its row is told apart from the valid set's.
async function hostileFiles() {
  const files = await exampleFiles('valid');
  const manifest = JSON.parse(files.manifest.toString('utf8'));
  manifest.authorship.stations_used = [hostile.station, 'inking'];
  manifest.authorship.total_actions += 1;
  manifest.tool.name = hostile.tool;
  return { ...files, manifest: Buffer.from(JSON.stringify(manifest, null, 2)) };
}

// Fills and sends the upload form of the list page; resolves to the response
// of the post, once the page it leads to (the set's, or the refusal) is shown.
async function upload(page, files, assetName, identity = '') {
  const form = page.locator('form#upload');
  await form.locator('input[name=manifest]').setInputFiles({ name: 'provenance.json', mimeType: 'application/json', buffer: files.manifest });
  await form.locator('input[name=log]').setInputFiles({ name: 'actions.jsonl', mimeType: 'application/jsonl', buffer: files.log });
  await form.locator('input[name=asset]').setInputFiles({ name: assetName, mimeType: 'image/png', buffer: files.asset });
  if (identity) await form.locator('input[name=identity]').fill(identity);
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/sets'),
    form.locator('button[type=submit]').click(),
  ]);
  if (response.status() === 303) await page.waitForURL(`${base}${response.headers().location}`);
  await page.waitForLoadState();
  return response;
}

// The names of the files under `folder`, at any depth.
async function filesUnder(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true });
  return entries.filter((entry) => entry.isFile()).map((entry) => entry.name);
}

// The list's row whose asset cell is `assetName`.
function rowOf(page, assetName) {
  return page.locator('table#sets tr').filter({ has: page.locator('td:last-child', { hasText: assetName }) });
}

async function signIn(page) {
  await page.goto(`${base}/`);
  await page.locator('form#sign-in input[name=token]').fill(token);
  await page.locator('form#sign-in button[type=submit]').click();
  await page.waitForLoadState();
  await assert.doesNotReject(page.locator('#signed-in-as').waitFor(), 'signed in');
}

// A page on another origin (the same host, another port) with the upload form and no CSRF token.
async function startForeignSite() {
  const html = `<!DOCTYPE html><html><body>
<form id="foreign" method="post" action="${base}/sets" enctype="multipart/form-data">
<input type="file" name="manifest"><input type="file" name="log"><input type="file" name="asset">
<button type="submit">Send</button></form></body></html>`;
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

test('the web view in Chromium', { skip: absent ?? false }, async (t) => {
  const { chromium } = await import('playwright-core');
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    // No name resolves: whatever the browser would fetch on its own fails
    // here, and the pages' requests go to 127.0.0.1 only.
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
  });
  t.after(() => browser.close());
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();

  // Nothing the service sends may open a dialog: a script would be needed.
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  // Every request of a page goes to the service or to the other origin on 127.0.0.1.
  const elsewhere = [];
  context.on('request', (request) => {
    const url = new URL(request.url());
    if (url.protocol !== 'data:' && url.hostname !== '127.0.0.1') elsewhere.push(request.url());
  });
  // Every response of the service carries its policy.
  const unguarded = [];
  page.on('response', (response) => {
    if (!response.url().startsWith(`${base}/`)) return;
    const headers = response.headers();
    const csp = headers['content-security-policy'] ?? '';
    if (!csp.includes("default-src 'none'") || !csp.includes("frame-ancestors 'none'") ||
        headers['x-content-type-options'] !== 'nosniff' || headers['referrer-policy'] !== 'no-referrer') {
      unguarded.push(`${response.status()} ${response.url()}`);
    }
  });

  const valid = await exampleFiles('valid');
  const assetName = `sprite-${run}.png`;
  let setPath = '';

  await t.test('signs in with a token', async () => {
    await page.goto(`${base}/`);
    assert.equal(await page.locator('input[name=token][type=password]').count(), 1, 'the sign-in form');
    await signIn(page);
    const cookies = await context.cookies(base);
    assert.deepEqual(cookies.map((c) => [c.name, c.httpOnly, c.sameSite]), [['talvane_session', true, 'Strict']]);
  });

  await t.test('uploads a set through the form and lands on its page', async () => {
    const response = await upload(page, valid, assetName);
    assert.ok(response.status() < 400, `the upload was answered ${response.status()}`);
    setPath = new URL(page.url()).pathname;
    assert.match(setPath, /^\/sets\/[A-Za-z0-9_-]{22}$/);
    assert.equal((await page.locator('#verdict').textContent()).trim(), 'VERIFIED');
  });

  await t.test('finds it in the list', async () => {
    await page.goto(`${base}/`);
    const row = rowOf(page, assetName);
    assert.equal(await row.count(), 1);
    assert.equal(await row.locator('td.verdict').textContent(), 'VERIFIED');
    assert.equal(await row.locator('a').getAttribute('href'), setPath);
  });

  await t.test('filters by verdict', async () => {
    const filter = page.locator('form#filter');
    await filter.locator('select[name=verdict]').selectOption('failed');
    await Promise.all([page.waitForURL(/verdict=failed/), filter.locator('button[type=submit]').click()]);
    assert.equal(await rowOf(page, assetName).count(), 0, 'not among the failed sets');
    for (const cell of await page.locator('table#sets td.verdict').all()) {
      assert.equal(await cell.textContent(), 'FAILED');
    }
    await page.locator('form#filter select[name=verdict]').selectOption('verified');
    await Promise.all([page.waitForURL(/verdict=verified/), page.locator('form#filter button[type=submit]').click()]);
    assert.equal(await rowOf(page, assetName).count(), 1, 'among the verified sets');
  });

  await t.test("opens its page and downloads its manifest as uploaded", async () => {
    await Promise.all([page.waitForURL(`${base}${setPath}`), rowOf(page, assetName).locator('a').click()]);
    const link = page.locator('#files a', { hasText: 'manifest' }).first();
    assert.equal(await link.getAttribute('href'), `${setPath}/files/manifest`);
    const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
    const bytes = await readFile(await download.path());
    assert.ok(bytes.equals(valid.manifest), 'the downloaded manifest is the uploaded one, byte for byte');
  });

  await t.test('signs out', async () => {
    await page.goto(`${base}/`);
    const [session] = await context.cookies(base);
    await page.locator('form#sign-out button[type=submit]').click();
    await page.locator('form#sign-in').waitFor();
    await page.goto(`${base}${setPath}`);
    assert.equal(await page.locator('#verdict').count(), 0, "the set's page is not shown signed out");
    // The session ended at the service, not only in this browser: its old cookie opens nothing.
    const replayed = await context.request.get(`${base}${setPath}`, {
      headers: { cookie: `${session.name}=${session.value}` },
      maxRedirects: 0,
    });
    assert.equal(replayed.status(), 303, 'the ended session is sent to sign in');
    assert.equal(replayed.headers().location, '/');
  });

  await t.test('a form posted from another origin without the CSRF token is refused', async () => {
    await signIn(page);
    const foreign = await startForeignSite();
    t.after(() => foreign.server.close());
    const attacker = await context.newPage();
    await attacker.goto(foreign.url);
    const csrfName = `csrf-${run}.png`;
    // An asset no other upload sends, so that a file kept of it would show in the objects folder.
    const asset = Buffer.concat([valid.asset, Buffer.from(run)]);
    await attacker.locator('input[name=manifest]').setInputFiles({ name: 'provenance.json', mimeType: 'application/json', buffer: valid.manifest });
    await attacker.locator('input[name=log]').setInputFiles({ name: 'actions.jsonl', mimeType: 'application/jsonl', buffer: valid.log });
    await attacker.locator('input[name=asset]').setInputFiles({ name: csrfName, mimeType: 'image/png', buffer: asset });
    const [response] = await Promise.all([
      attacker.waitForResponse((r) => r.request().method() === 'POST' && r.url() === `${base}/sets`),
      attacker.locator('button[type=submit]').click(),
    ]);
    assert.equal(response.status(), 403);
    // The origins differ only in their port, so they are one site and the
    // SameSite=Strict cookie went along: what refused the post is the missing
    // CSRF token, not a missing session.
    const sent = await response.request().allHeaders();
    assert.equal(sent.origin, new URL(foreign.url).origin, 'the browser posted from the other origin');
    assert.match(sent.cookie ?? '', /talvane_session=/, 'the session cookie was sent');
    await attacker.waitForLoadState();
    assert.match(await attacker.locator('#problem').textContent(), /CSRF/);
    await attacker.close();
    await page.goto(`${base}/`);
    assert.equal(await rowOf(page, csrfName).count(), 0, 'nothing of the refused post was kept');
    if (dataFolder) {
      const files = await filesUnder(join(dataFolder, 'objects'));
      const digest = createHash('sha256').update(asset).digest('hex');
      assert.ok(!files.some((name) => name.includes(digest)), 'no object of the refused asset');
      const incoming = await filesUnder(join(dataFolder, 'objects', 'incoming'));
      assert.deepEqual(incoming, [], 'no file left arriving');
    }
  });

  await t.test("a hostile set's texts render as text", async () => {
    await page.goto(`${base}/`);
    const response = await upload(page, await hostileFiles(), hostile.fileName, hostile.identity);
    assert.ok(response.status() < 400, `the upload was answered ${response.status()}`);
    assert.equal((await page.locator('#verdict').textContent()).trim(), 'FAILED');
    assert.equal(await page.locator('script, img, textarea').count(), 0, 'no element came from the evidence');
    const summary = await page.locator('#summary').textContent();
    assert.ok(summary.includes(hostile.station), 'the station is shown as the text it is');
    assert.ok(summary.includes(hostile.tool), 'the tool is shown as the text it is');

    await page.goto(`${base}/`);
    assert.equal(await page.locator('script, img, textarea').count(), 0, 'no element came from the list');
    const row = rowOf(page, run).filter({ hasText: 'FAILED' });
    assert.equal(await row.count(), 1);
    assert.equal(await row.locator('td:last-child').textContent(), hostile.fileName);
    assert.ok((await row.textContent()).includes(hostile.station));
  });

  await t.test('no dialog opened, every response carried the policy, no request left 127.0.0.1', () => {
    assert.deepEqual(dialogs, []);
    assert.deepEqual(unguarded, []);
    assert.deepEqual(elsewhere, []);
  });
});
