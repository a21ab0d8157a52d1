// The Windows program under Wine: build-win/velk-raruzu.exe in serve mode, driven by Chromium,
// with its data under C:\users\José Peña\AppData\Roaming. Start, a sale that survives the
// process being killed, the automatic copy in "copias", an export download, the PIN, the
// one-writer lock, and the installer with its uninstaller. Runs when the test command made a
// Wine prefix for the run (VELK_WINEPREFIX); the WebView2 window itself cannot run under Wine.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import net from 'node:net';
import { homedir, tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  NOMBRE_COPIA, leerCopia,
  ROOT, WINE64, WINE_DISPLAY, WINE_HOME, WINE_PREFIX, WINE_USER, conSesion, launchBrowser, pinGuardadoEn, startServe, wineEnv,
  wineUserPath,
} from './harness.js';
import { desbloquear, irA } from './ui-helpers.js';
import { waitFor } from './window-driver.js';

const SETUP = join(ROOT, 'build-win', 'VELK-Raruzu-1.0.0-setup.exe');
const ready = Boolean(WINE_PREFIX) && existsSync(join(ROOT, 'build-win', 'velk-raruzu.exe'));
// Where an installed WebView2 runtime registers itself for the user (as its bootstrapper does).
const RUNTIME_DEL_USUARIO = 'HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';
const PROGRAMA_INSTALADO = () => wineUserPath('AppData', 'Local', 'Programs', 'VELK Raruzu');

/** Runs the uninstaller (which copies itself elsewhere and returns at once) and waits until the program is gone. */
async function desinstalar() {
  const programa = PROGRAMA_INSTALADO();
  if (!existsSync(join(programa, 'uninstall.exe'))) return;
  spawnSync(WINE64, [join(programa, 'uninstall.exe'), '/S'], { env: wineEnv(), timeout: 120000 });
  await waitFor(() => !existsSync(join(programa, 'velk-raruzu.exe')), 'the uninstaller', 60000);
}

let srv;
let browser;
let page;

async function abrir() {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
  await conSesion(context, srv.url);
  page = await context.newPage();
  await page.addInitScript(() => { window.print = () => {}; });
  await page.goto(srv.url, { waitUntil: 'load' });
  await page.getByRole('navigation', { name: 'Navegación' }).waitFor();
}

const datos = () => join(srv.dataHome, 'com.velk.raruzu');

/** Waits for `locator`; a timeout says what the screen showed instead. */
async function esperar(locator, what) {
  try {
    await locator.waitFor();
  } catch (e) {
    const pantalla = await page.locator('body').innerText().catch(() => '?');
    throw new Error(`${what}: ${e.message}\nEn pantalla:\n${pantalla.slice(0, 1500)}`);
  }
}

/** The store as the host holds it: texts decoded from JSON where they are JSON, lists as records. */
async function leerStore(pagina = page) {
  const r = await pagina.evaluate(() => window.velkHost.invoke('store_load', {}));
  const out = {};
  for (const c of r.claves) {
    if ('f' in c) out[c.k] = c.f;
    else try { out[c.k] = JSON.parse(c.t); } catch { out[c.k] = c.t; }
  }
  return out;
}

describe.skipIf(!ready)('the Windows program under Wine', () => {
  beforeAll(async () => {
    srv = await startServe({ windows: true });
    browser = await launchBrowser();
    await abrir();
  });

  afterAll(async () => {
    await browser?.close();
    await srv?.stop();
  });

  it('is a PE32+ GUI program with its version, needing no DLL of its own but the WebView2 loader', () => {
    const exe = join(ROOT, 'build-win', 'velk-raruzu.exe');
    const headers = spawnSync('x86_64-w64-mingw32-objdump', ['-p', exe], { encoding: 'utf8' }).stdout;
    expect(headers).toMatch(/^Magic\s+020b\s+\(PE32\+\)/m);
    expect(headers).toMatch(/^Subsystem\s+00000002\s+\(Windows GUI\)/m);
    const dlls = [...headers.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
    // Only the system's own (winspool.drv lists the printers); the loader is opened at run time,
    // from the program's folder.
    expect(dlls.filter((d) => !['advapi32.dll', 'bcrypt.dll', 'comctl32.dll', 'gdi32.dll', 'kernel32.dll', 'msvcrt.dll', 'ole32.dll',
      'shcore.dll', 'shell32.dll', 'shlwapi.dll', 'user32.dll', 'winspool.drv', 'ws2_32.dll'].includes(d))).toEqual([]);
    const texts = spawnSync('strings', ['-el', exe], { encoding: 'utf8' }).stdout.split('\n');
    const value = (key) => texts[texts.indexOf(key) + 1];
    expect([value('ProductName'), value('FileDescription'), value('ProductVersion')]).toEqual(['VELK Raruzu', 'VELK Raruzu', '1.0.0']);
    expect(existsSync(join(ROOT, 'build-win', 'WebView2Loader.dll'))).toBe(true);
  });

  it('serves the document with its bridge from the data folder of a user named José Peña', async () => {
    expect(await page.title()).toBe('VELK · Ropa & Calzado');
    expect(srv.dataHome).toContain(join('users', 'José Peña', 'AppData', 'Roaming'));
    expect(await page.evaluate(() => window.velkHost.invoke('backup_list', {}))).toEqual(expect.any(Array));
    // The store file is where Windows put it, under the accented folder.
    await expect.poll(() => existsSync(join(datos(), 'velk.sqlite'))).toBe(true);
  });

  it('stores a sale before confirming it, and keeps it when the process is killed', async () => {
    await irA(page, 'Vender');
    const buscar = page.getByPlaceholder('🔍 Buscar por nombre o escanear código…');
    await buscar.fill('7591234017');
    await buscar.press('Enter');
    const picker = page.getByRole('dialog', { name: 'Zapato deportivo' });
    await picker.waitFor();
    await picker.getByRole('button', { name: /^38/ }).click();
    await picker.getByRole('button', { name: 'Cerrar' }).click();
    await page.getByRole('button', { name: /^Cobrar \$/ }).click();
    await esperar(page.getByText('¡Venta registrada!'), 'the sale was not confirmed');
    const ventas = (await leerStore(page)).raruzu_ventas;
    expect(ventas).toHaveLength(1);
    expect(ventas[0].items[0]).toMatchObject({ productId: 7, talla: '38', qty: 1 });

    // No goodbye, no flush: only what the host answered as stored.
    srv.process.kill('SIGKILL');
    await new Promise((res) => srv.process.once('exit', res));
    await page.context().close();
    srv = await startServe({ windows: true, dataDir: srv.dataHome });
    await abrir();
    const s = await leerStore(page);
    expect(s.raruzu_ventas.map((v) => v.id)).toEqual([ventas[0].id]);
    const zapato = s.raruzu_productos.find((p) => p.id === 7);
    expect(zapato.variants.find((v) => v.talla === '38').stock).toBe(1);  // 2 before the sale
  });

  it('writes the automatic copy into copias with the sale in it', async () => {
    const copias = join(datos(), 'copias');
    await expect.poll(() => (existsSync(copias) ? readdirSync(copias) : []).filter((n) => n.startsWith('velk-tienda-')).length,
      { timeout: 20000 }).toBeGreaterThan(0);
    const nombre = readdirSync(copias).filter((n) => n.startsWith('velk-tienda-')).sort().at(-1);
    expect(nombre).toMatch(NOMBRE_COPIA);
    const copia = leerCopia(join(copias, nombre));
    expect(JSON.parse(copia.data.raruzu_ventas)).toHaveLength(1);
    // The host's list answers the same file.
    expect(await page.evaluate(() => window.velkHost.invoke('backup_list', {}))).toContain(nombre);
  });

  it('creates the owner PIN, stores it hashed, refuses a wrong one and downloads the export', async () => {
    await irA(page, 'Administrador');
    await desbloquear(page);
    await page.getByText('Configuración del negocio. Solo el dueño entra aquí.').waitFor();
    expect(pinGuardadoEn(srv.dataHome)).toMatch(/^pbkdf2\$sha256\$/);
    expect((await leerStore()).raruzu_pin).toBeUndefined();

    const [descarga] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: '⬇️ Descargar respaldo', exact: true }).click(),
    ]);
    expect(descarga.suggestedFilename()).toBe(`VELK-tienda-respaldo-${new Date().toISOString().slice(0, 10)}.json`);
    const ruta = join(WINE_PREFIX, 'respaldo.json');
    await descarga.saveAs(ruta);
    expect(JSON.parse(readFileSync(ruta, 'utf8')).data.raruzu_ventas).toHaveLength(1);

    await page.getByRole('button', { name: 'Bloquear', exact: true }).click();
    await irA(page, 'Inventario');
    await page.getByPlaceholder('••••', { exact: true }).fill('1111');
    await page.getByRole('button', { name: 'Entrar', exact: true }).click();
    await page.getByText('PIN incorrecto', { exact: true }).waitFor();
    await desbloquear(page);
    await page.getByRole('button', { name: '＋ Nuevo producto' }).waitFor();
  });

  it('a second start on the same data folder opens no second store: it prints a new address of the running one', async () => {
    const second = spawnSync(WINE64, [join(ROOT, 'build-win', 'velk-raruzu.exe'), '--serve', '0'],
      { env: wineEnv(), encoding: 'utf8', timeout: 60000 });
    expect(second.status, second.stdout + second.stderr).toBe(0);
    const address = second.stdout.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?clave=[0-9a-f]+/);
    expect(address, second.stdout).not.toBeNull();
    expect(`http://127.0.0.1:${address[1]}/`).toBe(srv.url);
    // The new address opens a session of its own on the running program, once.
    const r = await fetch(address[0], { redirect: 'manual' });
    expect(r.status).toBe(303);
    expect((await fetch(address[0], { redirect: 'manual' })).status).toBe(403);
    // The first one goes on serving.
    expect((await leerStore(page)).raruzu_ventas).toHaveLength(1);
  });

  // Wine has no WebView2 runtime: this is the one path of the window that runs here.
  it.skipIf(!WINE_DISPLAY)('without the WebView2 runtime, the window start says in Spanish what to install and exits when the browser is declined', async () => {
    await srv.stop();  // the data folder is free again
    const env = wineEnv();
    const child = spawn(WINE64, [join(ROOT, 'build-win', 'velk-raruzu.exe')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const exited = new Promise((res) => child.once('exit', res));
    const xdotool = (...args) => spawnSync('xdotool', args, { env, encoding: 'utf8' }).stdout.trim();
    try {
      let dialogs = '';
      await waitFor(() => (dialogs = xdotool('search', '--onlyvisible', '--name', 'VELK · Ropa & Calzado')), 'the dialog', 30000);
      // Tab to "Cerrar", the choice after the offered "Abrir VELK en el navegador".
      for (const id of dialogs.split('\n')) xdotool('windowfocus', '--sync', id, 'key', 'Tab', 'Return');
      expect(await exited).toBe(101);
      expect(stderr).toContain('falta Microsoft Edge WebView2 Runtime');
    } finally {
      if (child.exitCode === null) child.kill('SIGKILL');
    }
  });

  it.skipIf(!WINE_DISPLAY)('without the WebView2 runtime, "Abrir VELK en el navegador" sells from the default browser', async () => {
    // The prefix's default browser is a stand-in that writes down each address it is given.
    const anotadas = join(WINE_PREFIX, 'direcciones.txt');
    rmSync(anotadas, { force: true });
    const comando = `C:\\windows\\system32\\cmd.exe /c echo %1>>Z:${anotadas.replaceAll('/', '\\')}`;
    expect(spawnSync(WINE64, ['reg', 'add', 'HKLM\\Software\\Classes\\http\\shell\\open\\command', '/ve', '/d', comando, '/f'],
      { env: wineEnv() }).status).toBe(0);
    const direcciones = () => (existsSync(anotadas) ? readFileSync(anotadas, 'utf8') : '')
      .split(/\r?\n/).map((l) => l.trim()).filter((l) => l.startsWith('http://127.0.0.1:'));

    const env = wineEnv();
    const child = spawn(WINE64, [join(ROOT, 'build-win', 'velk-raruzu.exe')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const xdotool = (...args) => spawnSync('xdotool', args, { env, encoding: 'utf8' }).stdout.trim();
    try {
      let dialogs = '';
      await waitFor(() => (dialogs = xdotool('search', '--onlyvisible', '--name', 'VELK · Ropa & Calzado')), 'the dialog', 30000);
      // Return: the default choice, "Abrir VELK en el navegador".
      for (const id of dialogs.split('\n')) xdotool('windowfocus', '--sync', id, 'key', 'Return');
      await waitFor(() => direcciones().length === 1, 'the address given to the browser', 30000);
      const [primera] = direcciones();
      expect(primera).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/\?clave=[0-9a-f]+$/);

      // The browser gets the shop with the same store as the window would have.
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const tienda = await context.newPage();
      await tienda.goto(primera, { waitUntil: 'load' });
      await tienda.getByRole('navigation', { name: 'Navegación' }).waitFor();
      expect((await leerStore(tienda)).raruzu_ventas).toHaveLength(1);
      await context.close();

      // Clicking the shortcut again opens the shop in the browser once more, with a new address.
      const segunda = spawnSync(WINE64, [join(ROOT, 'build-win', 'velk-raruzu.exe')], { env, timeout: 60000 });
      expect(segunda.status).toBe(0);
      await waitFor(() => direcciones().length === 2, 'the second address', 30000);
      expect(direcciones()[1]).not.toBe(primera);
    } finally {
      child.kill('SIGTERM');
      await new Promise((res) => (child.exitCode === null ? child.once('exit', res) : res()));
    }
  });

  it('runs the one-command check as far as it can: the missing runtime said once with what to do, the versions, in UTF-8', async () => {
    const r = spawnSync(WINE64, [join(ROOT, 'build-win', 'velk-raruzu.exe'), '--comprobar'], { env: wineEnv(), timeout: 120000 });
    // What the console gets is UTF-8, as the README's PowerShell line reads it.
    const out = new TextDecoder('utf-8', { fatal: true }).decode(r.stdout).replaceAll('\r\n', '\n');
    expect(r.status, out + r.stderr).toBe(1);
    expect(out).toMatch(/^Comprobación de VELK en esta PC\nVELK Raruzu 1\.0\.0 · Windows \d+\.\d+\.\d+ · WebView2 no instalado\n/);
    expect(out).toContain('1. Abrir la ventana: FALLA (falta «Microsoft Edge WebView2 Runtime»: instálelo gratis de Microsoft');
    expect(out).toContain('mientras tanto, abra VELK y elija «Abrir VELK en el navegador»)\n');
    // Said once, not once a step: the steps after it were not run.
    expect(out.match(/WebView2 Runtime/g)).toHaveLength(1);
    expect(out).toContain('2. Cargar VELK: NO PROBADO\n');
    expect(out).toContain('9. Cerrar guardando: NO PROBADO\n');
    expect(out).toContain('Resultado: hay pasos con FALLA');
    const informe = out.match(/Informe: C:\\users\\José Peña\\(.*)\\informe\.txt/);
    expect(informe, out).not.toBeNull();
    const carpeta = wineUserPath(...informe[1].split('\\'));
    const json = JSON.parse(readFileSync(join(carpeta, 'informe.json'), 'utf8'));
    expect(json).toMatchObject({ ok: false, programa: 'VELK Raruzu 1.0.0', sistema: expect.stringMatching(/^Windows \d+\.\d+\.\d+$/),
      vista_web: { nombre: 'WebView2', version: null } });
    expect(json.pasos[0]).toMatchObject({ id: 'ventana', resultado: 'FALLA' });
    expect(json.pasos[0].detalle).toContain('https://go.microsoft.com/fwlink/p/?LinkId=2124703');
    expect(json.pasos.slice(1).map((p) => p.resultado)).toEqual(Array(8).fill('NO PROBADO'));
    expect(readFileSync(join(carpeta, 'informe.txt'), 'utf8').replaceAll('\r\n', '\n')).toBe(out.slice(0, out.indexOf('\nInforme: ')));
  });

  it('installs per user with its shortcuts, and uninstalls keeping the data, never while VELK runs', async () => {
    const programa = PROGRAMA_INSTALADO();
    const menu = wineUserPath('AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs', 'VELK Raruzu.lnk');
    const escritorio = wineUserPath('Desktop', 'VELK Raruzu.lnk');
    // A PC that has the runtime: the shipped installer, whose download is Microsoft's, asks for nothing.
    expect(spawnSync(WINE64, ['reg', 'add', RUNTIME_DEL_USUARIO, '/v', 'pv', '/d', '131.0.2903.70', '/f'], { env: wineEnv() }).status).toBe(0);
    // With VELK open, a silent install gives up (a window would ask to close it) and writes nothing.
    await srv.stop();
    srv = await startServe({ windows: true, dataDir: srv.dataHome });
    expect(spawnSync(WINE64, [SETUP, '/S'], { env: wineEnv(), timeout: 120000 }).status).toBe(3);
    expect(existsSync(join(programa, 'velk-raruzu.exe'))).toBe(false);
    await srv.stop();

    const install = spawnSync(WINE64, [SETUP, '/S'], { env: wineEnv(), timeout: 120000 });
    expect(install.status).toBe(0);
    for (const f of ['velk-raruzu.exe', 'WebView2Loader.dll', 'uninstall.exe']) {
      expect(existsSync(join(programa, f)), f).toBe(true);
    }
    expect(existsSync(menu)).toBe(true);
    // The desktop shortcut is on the Wine user's desktop, which is the run's own HOME, not the real one.
    expect(existsSync(escritorio)).toBe(true);
    expect(realpathSync(escritorio)).toBe(join(realpathSync(WINE_HOME), 'VELK Raruzu.lnk'));
    expect(existsSync(join(programa, 'instalacion-webview2.log')), 'nothing was downloaded').toBe(false);
    const reg = spawnSync(WINE64, ['reg', 'query', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.velk.raruzu'],
      { env: wineEnv(), encoding: 'utf8' });
    expect(reg.stdout).toMatch(/DisplayName\s+REG_SZ\s+VELK Raruzu/);

    // The same for the uninstaller, run in place with _?= so its status is its own. NSIS wants that
    // path unquoted: given in pieces, Wine joins them with spaces and adds no quotes.
    srv = await startServe({ windows: true, dataDir: srv.dataHome });
    const enSuSitio = `_?=C:\\users\\${WINE_USER}\\AppData\\Local\\Programs\\VELK Raruzu`.split(' ');
    const enUso = spawnSync(WINE64, [join(programa, 'uninstall.exe'), '/S', ...enSuSitio], { env: wineEnv(), timeout: 120000 });
    expect(enUso.status).toBe(3);
    expect(existsSync(join(programa, 'velk-raruzu.exe'))).toBe(true);
    await srv.stop();

    // The uninstaller copies itself elsewhere and returns at once: wait for it to finish.
    spawnSync(WINE64, [join(programa, 'uninstall.exe'), '/S'], { env: wineEnv(), timeout: 120000 });
    await expect.poll(() => existsSync(join(programa, 'velk-raruzu.exe')) || existsSync(menu), { timeout: 60000 }).toBe(false);
    expect(existsSync(join(datos(), 'velk.sqlite'))).toBe(true);
    expect(readdirSync(join(datos(), 'copias')).length).toBeGreaterThan(0);
    spawnSync(WINE64, ['reg', 'delete', RUNTIME_DEL_USUARIO, '/f'], { env: wineEnv() });
  });

  describe('without the runtime, the installer brings Microsoft\'s bootstrapper and runs it only when Microsoft signed it', () => {
    // An installer built as the shipped one, but whose download is a server of the test's own on
    // this machine, answering the stand-in bootstrapper (which writes down each time it is run).
    let carpeta;
    let servidor;
    let sirve;
    let instalador;
    const archivos = {};
    const marca = () => join(carpeta, 'marca.txt');
    const registro = () => join(PROGRAMA_INSTALADO(), 'instalacion-webview2.log');

    beforeAll(async () => {
      await srv.stop();  // the installer waits for a VELK that is open
      carpeta = mkdtempSync(join(tmpdir(), 'velk-runtime-'));
      const base = join(ROOT, 'build-win', 'stand-in', 'bootstrapper.exe');
      archivos.sinFirma = base;
      // Self-made certificates: Wine's WinVerifyTrust takes any signature whose hash holds (Windows
      // would call these untrusted, which the host's table tests), so under Wine the signer's name
      // is what tells them apart.
      const firmar = (cn, nombre) => {
        const clave = join(carpeta, `${nombre}.key`);
        const cert = join(carpeta, `${nombre}.pem`);
        const hecho = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', clave, '-out', cert, '-days', '30',
          '-subj', `/CN=${cn}/O=${cn}`, '-addext', 'extendedKeyUsage=codeSigning'], { encoding: 'utf8' });
        expect(hecho.status, hecho.stderr).toBe(0);
        const salida = join(carpeta, `${nombre}.exe`);
        const firma = spawnSync('osslsigncode', ['sign', '-certs', cert, '-key', clave, '-in', base, '-out', salida], { encoding: 'utf8' });
        expect(firma.status, firma.stdout + firma.stderr).toBe(0);
        return salida;
      };
      archivos.otraEmpresa = firmar('Otra Empresa S.A.', 'otra');
      archivos.microsoft = firmar('Microsoft Corporation', 'microsoft');
      // The same signed file with one byte of its code changed after signing.
      archivos.alterado = join(carpeta, 'alterado.exe');
      const bytes = readFileSync(archivos.microsoft);
      bytes[0x600] ^= 0xff;
      writeFileSync(archivos.alterado, bytes);

      servidor = createServer((req, res) => {
        if (req.url !== '/MicrosoftEdgeWebview2Setup.exe' || !sirve) {
          res.writeHead(404);
          return res.end();
        }
        res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        res.end(readFileSync(sirve));
      });
      await new Promise((res) => servidor.listen(0, '127.0.0.1', res));
      instalador = join(carpeta, 'instalador-de-prueba.exe');
      const appId = readFileSync(join(ROOT, 'build-win', 'CMakeCache.txt'), 'utf8').match(/^VELK_APP_ID:STRING=(.*)$/m)[1];
      const hecho = spawnSync('makensis', ['-V2', '-INPUTCHARSET', 'UTF8', `-DAPP_ID=${appId}`, `-DBUILD_DIR=${join(ROOT, 'build-win')}`,
        `-DOUTFILE=${instalador}`, `-DWEBVIEW2_URL=http://127.0.0.1:${servidor.address().port}/MicrosoftEdgeWebview2Setup.exe`,
        join(ROOT, 'installer', 'velk-raruzu.nsi')], { encoding: 'utf8' });
      expect(hecho.status, hecho.stdout + hecho.stderr).toBe(0);
    });

    afterAll(async () => {
      await desinstalar();
      spawnSync(WINE64, ['reg', 'delete', RUNTIME_DEL_USUARIO, '/f'], { env: wineEnv() });
      servidor?.close();
      if (carpeta) rmSync(carpeta, { recursive: true, force: true });
    });

    /**
     * A silent install with `archivo` as the download: its status, whether the download ran and
     * with what, and the log. Started without blocking, so this process's server can answer it.
     */
    async function instalar(archivo, env = {}) {
      sirve = archivo;
      spawnSync(WINE64, ['reg', 'delete', RUNTIME_DEL_USUARIO, '/f'], { env: wineEnv() });
      rmSync(marca(), { force: true });
      rmSync(registro(), { force: true });
      const temporales = descargasTemporales();
      const proceso = spawn(WINE64, [instalador, '/S'], {
        env: { ...wineEnv(), VELK_STAND_IN_MARCA: `Z:${marca().replaceAll('/', '\\')}`, ...env }, stdio: 'ignore',
      });
      const estado = await new Promise((res) => proceso.once('exit', (code) => res(code)));
      return {
        estado,
        ejecutado: existsSync(marca()) ? readFileSync(marca(), 'utf8') : null,
        registro: existsSync(registro()) ? readFileSync(registro(), 'utf8') : '',
        instalado: existsSync(join(PROGRAMA_INSTALADO(), 'velk-raruzu.exe')),
        // What the install left in the user's temporary folder.
        dejado: descargasTemporales().filter((n) => !temporales.includes(n)),
      };
    }

    function descargasTemporales() {
      return readdirSync(wineUserPath('Temp')).filter((n) => n.startsWith('velk-webview2-'));
    }

    it.each([
      ['not signed', 'sinFirma', 'no está firmado'],
      ['signed by another company', 'otraEmpresa', 'está firmado por «Otra Empresa S.A.», no por Microsoft'],
      ['changed after it was signed', 'alterado', 'su firma no corresponde al archivo (llegó dañado o alterado)'],
    ])('a download %s is never run: status 5, VELK installed, and the log says why', async (_, cual, porque) => {
      const r = await instalar(archivos[cual]);
      expect(r.estado, r.registro).toBe(5);
      expect(r.ejecutado, 'the stand-in bootstrapper ran').toBeNull();
      expect(r.instalado).toBe(true);
      expect(r.registro).toContain(`descargando http://127.0.0.1:${servidor.address().port}/MicrosoftEdgeWebview2Setup.exe`);
      expect(r.registro).toContain(`El archivo descargado no se ejecutó: ${porque}.`);
      expect(r.registro).toContain('fin: estado 5');
      // Nothing of the download is left in the user's temporary folder.
      expect(r.dejado).toEqual([]);
    });

    it('a download signed by Microsoft (as Wine sees it) runs for this user, silently, and the runtime is then there', async () => {
      const r = await instalar(archivos.microsoft);
      expect(r.estado, r.registro).toBe(0);
      expect(r.ejecutado).toMatch(/MicrosoftEdgeWebview2Setup\.exe" \/silent \/install\r?\n$/);
      expect(r.registro).toContain('firmado por Microsoft: se ejecuta MicrosoftEdgeWebview2Setup.exe /silent /install');
      expect(r.registro).toContain('Microsoft Edge WebView2 Runtime 131.0.2903.70 instalado');
      // Read as the user's next program would; a Wine start that fails on a loaded machine says so
      // on its own stream, and is tried again.
      let q;
      for (const hasta = Date.now() + 10000; Date.now() < hasta;) {
        q = spawnSync(WINE64, ['reg', 'query', RUNTIME_DEL_USUARIO, '/v', 'pv'], { env: wineEnv(), encoding: 'utf8' });
        if (q.stdout.includes('131.0.2903.70')) break;
      }
      expect(q.stdout, `reg query, status ${q.status}: ${q.stderr}`).toContain('131.0.2903.70');
    });

    it('reads the signer from a real signature of Microsoft\'s: the WebView2 loader from the SDK, which it would run', () => {
      const ver = (archivo) => JSON.parse(spawnSync(WINE64, [join(ROOT, 'build-win', 'velk-webview2-setup.exe'), '--verificar',
        `Z:${archivo.replaceAll('/', '\\')}`], { env: wineEnv(), encoding: 'utf8', timeout: 60000 }).stdout);
      expect(ver(join(ROOT, 'build-win', 'WebView2Loader.dll'))).toMatchObject({
        codigo: '0x00000000', firmante: { nombre: 'Microsoft Corporation', organizacion: 'Microsoft Corporation' }, ejecutar: true,
      });
      expect(ver(archivos.otraEmpresa)).toMatchObject({ firmante: { nombre: 'Otra Empresa S.A.' }, ejecutar: false });
    });

    it('a bootstrapper that fails, or a download that does not come, have their own status', async () => {
      const fallo = await instalar(archivos.microsoft, { VELK_STAND_IN_SALIDA: '7' });
      expect(fallo.estado, fallo.registro).toBe(6);
      expect(fallo.ejecutado).not.toBeNull();
      expect(fallo.registro).toContain('El instalador de Microsoft no pudo instalar «Microsoft Edge WebView2 Runtime» (código 0x00000007).');
      const sinDescarga = await instalar(null);
      expect(sinDescarga.estado, sinDescarga.registro).toBe(4);
      expect(sinDescarga.ejecutado).toBeNull();
      expect(sinDescarga.registro).toContain('No se pudo descargar «Microsoft Edge WebView2 Runtime» de Microsoft: el servidor respondió 404.');
      expect(sinDescarga.instalado).toBe(true);
    });
  });

  it('leaves nothing in the home folder of whoever runs the tests: the Wine user\'s Desktop and Downloads are the run\'s own HOME', () => {
    const casa = realpathSync(homedir());
    for (const perfil of ['Desktop', 'Downloads', 'Documents']) {
      const real = realpathSync(wineUserPath(perfil));
      expect(real).toBe(realpathSync(WINE_HOME));
      expect(real === casa || real.startsWith(`${casa}/`), `${perfil} is ${real}`).toBe(false);
    }
  });
});

// Winsock's serve mode against a program that holds connections open: however many it holds, and
// opens again as they are closed, the cashier's browser opens VELK and sells.
describe.skipIf(!ready)('the Windows program\'s serve mode among strangers', () => {
  let servido;
  let navegador;
  beforeAll(async () => {
    servido = await startServe({ windows: true });
    navegador = await launchBrowser();
  });
  afterAll(async () => {
    await navegador?.close();
    await servido?.stop();
  });

  it('hundreds of idle connections held open, and opened again as they close: the cashier opens VELK and sells', async () => {
    const { hostname, port } = new URL(servido.url);
    let atacando = true;
    const abiertas = new Set();
    const abrirUna = () => {
      if (!atacando) return;
      const s = net.connect({ host: hostname, port: Number(port) });
      abiertas.add(s);
      s.on('error', () => {});
      s.once('close', () => { abiertas.delete(s); setTimeout(abrirUna, 5); });
    };
    for (let i = 0; i < 200; i++) abrirUna();
    try {
      await waitFor(() => abiertas.size >= 150, 'the idle connections', 15000);
      const context = await navegador.newContext({ viewport: { width: 1280, height: 800 } });
      await conSesion(context, servido.url);
      const caja = await context.newPage();
      await caja.goto(servido.url, { waitUntil: 'load' });
      await caja.getByRole('navigation', { name: 'Navegación' }).waitFor();
      await irA(caja, 'Vender');
      await caja.locator('.vender-tile:not([disabled])').first().click();
      await caja.getByRole('dialog').locator('button:not([disabled])').filter({ hasText: 'disp.' }).first().click();
      await caja.getByRole('button', { name: 'Cerrar' }).click();
      await caja.getByRole('button', { name: /^Cobrar \$/ }).click();
      await caja.getByText('¡Venta registrada!', { exact: true }).waitFor();
      expect((await leerStore(caja)).raruzu_ventas).toHaveLength(1);
      await context.close();
    } finally {
      atacando = false;
      for (const s of abiertas) s.destroy();
    }
  }, 120000);
});
