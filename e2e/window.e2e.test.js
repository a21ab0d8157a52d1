// The real executable in a real window under Xvfb, driven by WebKitWebDriver.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, storeDe } from './harness.js';
import { startWindowSession, startXvfb, waitFor } from './window-driver.js';

let xvfb;
let win;

beforeAll(async () => {
  xvfb = await startXvfb();
  win = await startWindowSession({ display: xvfb.display });
  // The document has drawn its shell once #root holds something.
  await waitFor(async () => (await win.exec("return document.querySelector('#root')?.childElementCount > 0")) === true,
    'the document', 20000);
});

afterAll(async () => {
  await win?.stop();
  await xvfb?.stop();
});

describe('the application window', () => {
  it('opens titled, at 1280 × 800, with the document from velk://app/', async () => {
    expect(await win.s('GET', '/url')).toBe('velk://app/index.html');
    expect(await win.s('GET', '/title')).toBe('VELK · Ropa & Calzado');
    // The X server lists the window once it is mapped.
    const x = await waitFor(() => win.xWindow(), 'the window on the screen');
    expect(x).toMatchObject({ title: 'VELK · Ropa & Calzado', width: 1280, height: 800 });
    // Centred on the 1600 × 1000 screen.
    expect(x.x).toBe(160);
    expect(x.y).toBe(100);
    expect(await win.exec('return [window.innerWidth, window.innerHeight]')).toEqual([1280, 800]);
    // For a person to look at: the screen once the document's first frames have settled.
    await win.quieta();
    win.screenshot(join(ROOT, 'build', 'e2e-window.png'));
  });

  it('cannot be made smaller than 900 × 600', async () => {
    await win.s('POST', '/window/rect', { width: 500, height: 300 });
    await expect.poll(() => win.xWindow()).toMatchObject({ width: 900, height: 600 });
    await win.s('POST', '/window/rect', { width: 1280, height: 800 });
    await expect.poll(() => win.xWindow()).toMatchObject({ width: 1280, height: 800 });
  });

  it('runs the document with a working command bridge', async () => {
    const answer = await win.execAsync(`
      const done = arguments[arguments.length - 1];
      const h = window.velkHost;
      h.invoke('backup_write', { name: 'velk-tienda-20240105-093000.json', contents: 'ñ 👟' })
        .then(() => h.invoke('backup_list', {}))
        .then((list) => h.invoke('backup_write', { name: '.x', contents: '' }).then(
          () => done({ list, refused: null }),
          (e) => done({ list, refused: String((e && e.message) || e) })))
        .catch((e) => done({ error: String(e) }));`);
    expect(answer.list).toContain('velk-tienda-20240105-093000.json');
    expect(answer.refused).toBe('nombre de copia invalido');
    const onDisk = join(win.dataHome, 'com.velk.raruzu', 'copias', 'velk-tienda-20240105-093000.json');
    expect(readFileSync(onDisk, 'utf8')).toBe('ñ 👟');
  });

  it('answers a confirmation dialog', async () => {
    for (const [command, expected] of [['/alert/accept', true], ['/alert/dismiss', false]]) {
      await win.exec("window.__respuesta = undefined; setTimeout(() => { window.__respuesta = confirm('¿Borrar el producto?'); }, 0);");
      await waitFor(() => win.s('GET', '/alert/text').then((t) => t === '¿Borrar el producto?', () => false), 'the dialog');
      await win.s('POST', command, {});
      await waitFor(async () => (await win.exec('return window.__respuesta')) === expected, `the answer ${expected}`);
    }
  });

  it('saves downloads in Downloads under their name, never overwriting', async () => {
    const download = (text) => win.exec(`
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([arguments[0]], { type: 'application/json' }));
      a.download = 'VELK-tienda-respaldo-2024-01-05.json';
      document.body.appendChild(a); a.click(); a.remove();`, [text]);
    const folder = join(win.dataHome, 'Downloads');
    const first = join(folder, 'VELK-tienda-respaldo-2024-01-05.json');
    const second = join(folder, 'VELK-tienda-respaldo-2024-01-05 (1).json');
    await download('{"n":1}');
    await waitFor(() => existsSync(first) && readFileSync(first, 'utf8') === '{"n":1}', 'the first download');
    await download('{"n":2}');
    await waitFor(() => existsSync(second) && readFileSync(second, 'utf8') === '{"n":2}', 'the second download');
    expect(readFileSync(first, 'utf8')).toBe('{"n":1}');
  });
});

describe('navigation', () => {
  it('never leaves velk://app/ nor opens a second window', async () => {
    await win.exec("window.__sigue = true; window.open('about:blank'); location.href = 'velk://otro/index.html';");
    // A refused navigation shows nothing to wait for: the window is watched for a while instead,
    // and it must keep the same document at the same address all along.
    const hasta = Date.now() + 1500;
    while (Date.now() < hasta) {
      expect(await win.s('GET', '/url')).toBe('velk://app/index.html');
      expect(await win.exec('return window.__sigue === true')).toBe(true);
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(await win.s('GET', '/window/handles')).toHaveLength(1);
    expect(await win.exec('return typeof window.velkHost.invoke')).toBe('function');
  });
});

describe('closing the window', () => {
  it('waits for the document to flush its writes, then ends', async () => {
    await waitFor(async () => (await win.exec('return typeof window.__velkCerrar')) === 'function', 'the document\'s close routine');
    await win.exec(`window.__velkCerrar = () => new Promise((r) => setTimeout(r, 1000))
      .then(() => window.velkHost.invoke('store_write', { ops: [{ op: 'set', key: 'raruzu_cierre', text: 'guardado' }] }));`);
    await win.s('DELETE', '/window').catch(() => {});
    await waitFor(() => win.xWindow() === null, 'the window to go', 10000);
    expect((await storeDe(win.dataHome)).raruzu_cierre).toBe('guardado');
  });

  it('ends after 5 s even when the document never finishes', async () => {
    const other = await startWindowSession({ display: xvfb.display });
    try {
      // The document installs its own close routine once its store is loaded: replaced only after
      // that, or the document's start would put its own (quick) one back over the test's.
      await waitFor(async () => (await other.exec('return typeof window.__velkCerrar')) === 'function', 'the document\'s close routine');
      await other.exec('window.__velkCerrar = () => new Promise((r) => setTimeout(r, 100000));');
      const asked = Date.now();
      await other.s('DELETE', '/window').catch(() => {});
      await waitFor(() => other.xWindow() === null, 'the window to go', 9000);
      expect(Date.now() - asked).toBeGreaterThanOrEqual(4500);
    } finally {
      await other.stop();
    }
  }, 30000);
});
