// The Windows window held to WebView2's documented contract: build-win/velk-raruzu.exe under Wine
// against the stand-in runtime (build-win/stand-in/WebView2Loader.dll), which plays the page and
// the browser process from steps and logs every call, answer and breach. Each scenario states
// what the program must do; the stand-in's log and the store show whether it did. Runs when the
// test command made a Wine prefix and display for the run (VELK_WINEPREFIX, VELK_WINE_DISPLAY).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, realpathSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, WINE_HOME, invocarServe, startServe, wineUserPath } from './harness.js';
import { PIN_INICIAL } from './ui-helpers.js';
import {
  ARCHIVO_LOCAL, DATOS, ORIGEN, READY, STAND_IN, abrirVentana, agregarImpresora, cabecera, limpiarCorridas, prepararPrefijo,
} from './webview2-stand-in.js';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CIERRE = '__velkCerrar';
const esLlamada = (metodo) => (e) => e.ev === 'llamada' && e.metodo.endsWith(metodo);
const pidioCierre = (e) => esLlamada('ExecuteScript')(e) && e.script.includes(CIERRE);

/** No breach of the contract in the whole run, and a final report with nothing left alive. */
function contratoCumplido(v) {
  expect.soft(v.fallos().map(({ n, t, ...f }) => f), 'breaches of WebView2\'s contract').toEqual([]);
  expect.soft(v.informeFinal(), 'the report written when the process let the runtime go').toBeTruthy();
}

/**
 * Closes the window as the page would answer it: the flush the program asks for is answered
 * (its ExecuteScript with "{}" and the page's page_release; an older DevTools call with true).
 */
async function cerrarComoLaPagina(v) {
  const desde = v.ultima();
  v.paso({ paso: 'cerrar' });
  const pedido = await v.esperar((e) => pidioCierre(e) || esLlamada('CallDevToolsProtocolMethod')(e),
    'the program asking the page to flush', { desde, ms: 8000 }).catch(() => null);
  if (pedido?.metodo.endsWith('ExecuteScript')) {
    v.paso({ paso: 'responder_script', contiene: CIERRE, resultado: '{}' }, { paso: 'comando', id: 'cierre', comando: 'page_release' });
  } else if (pedido) {
    v.paso({ paso: 'responder_devtools', resultado: '{"result":{"type":"boolean","value":true}}' });
  }
  return Promise.race([v.salida, sleep(10000).then(() => 'still running 10 s after WM_CLOSE')]);
}

/** The store as serve mode reads it from the data folder the window used. */
async function storeGuardado() {
  const srv = await startServe({ windows: true, dataDir: DATOS() });
  try {
    const r = await invocarServe(srv, 'store_load');
    return Object.fromEntries(r.claves.map((c) => [c.k, c.t]));
  } finally {
    await srv.stop();
  }
}

/** The page's requests after line `desde` that loaded a document again (a reload or navigation). */
function recargas(v, desde) {
  return v.eventos().filter((e) => e.n > desde && (esLlamada('Reload')(e) || esLlamada('::Navigate')(e)));
}

/** A request's round trip: whatever the program posted to itself before it has run too. */
async function idaYVuelta(v, id) {
  v.paso({ paso: 'pedir', id, uri: `${ORIGEN}/index.html`, contexto: 'fetch' });
  return v.respuesta(id);
}

describe.skipIf(!READY)('the Windows window held to WebView2\'s contract (stand-in runtime under Wine)', () => {
  let prefijo;
  beforeAll(async () => {
    prefijo = await prepararPrefijo();
  });
  afterAll(() => {
    prefijo?.restaurar();
    limpiarCorridas();
  });

  it('the stand-in lives apart: the loader beside the program, which the installer takes, is WebView2\'s own', () => {
    const exportadas = (dll) => spawnSync('x86_64-w64-mingw32-objdump', ['-p', dll], { encoding: 'utf8' }).stdout
      .split('[Ordinal/Name Pointer] Table')[1]?.match(/\]\s+(\w+)/g)?.map((m) => m.split(/\s+/)[1]) ?? [];
    const junto = join(ROOT, 'build-win', 'WebView2Loader.dll');
    const suplente = join(STAND_IN, 'WebView2Loader.dll');
    expect(exportadas(suplente).sort()).toEqual(['CreateCoreWebView2EnvironmentWithOptions', 'GetAvailableCoreWebView2BrowserVersionString']);
    expect(exportadas(junto)).toContain('CompareBrowserVersions');  // only the real loader has it
    expect(readFileSync(junto).equals(readFileSync(suplente))).toBe(false);
    expect(readFileSync(join(ROOT, 'installer', 'velk-raruzu.nsi'), 'utf8')).toContain('File "${BUILD_DIR}\\WebView2Loader.dll"');
  });

  it('1. starts: the bridge before the first navigation, the filter, every browser feature off, answers with their reasons', async () => {
    const v = abrirVentana();
    try {
      const doc = await v.paginaCargada();
      expect.soft([doc.estado, doc.razon]).toEqual([200, 'OK']);
      expect.soft(cabecera(doc, 'Content-Type')).toMatch(/^text\/html/);
      const script = v.llamadas('AddScriptToExecuteOnDocumentCreated')[0];
      const primera = v.llamadas('::Navigate')[0];
      expect.soft(script?.con_secreto, 'the bridge registered with its secret').toBe(true);
      expect.soft(script?.n < primera?.n, 'the bridge registered before the first Navigate').toBe(true);
      expect.soft(v.llamadas('AddWebResourceRequestedFilter').map((e) => [e.filtro, e.contexto]))
        .toContainEqual([`${ORIGEN}/*`, 'all']);
      const ajustes = Object.fromEntries(v.eventos().filter((e) => e.ev === 'ajuste').map((e) => [e.nombre, e.valor]));
      for (const nombre of ['AreDefaultScriptDialogsEnabled', 'IsStatusBarEnabled', 'AreDevToolsEnabled', 'AreHostObjectsAllowed',
        'IsWebMessageEnabled', 'AreDefaultContextMenusEnabled', 'IsZoomControlEnabled', 'AreBrowserAcceleratorKeysEnabled',
        'IsPasswordAutosaveEnabled', 'IsGeneralAutofillEnabled', 'IsPinchZoomEnabled', 'IsSwipeNavigationEnabled']) {
        expect.soft(ajustes[nombre], `${nombre} put FALSE`).toBe(false);
      }

      // One of the document's own files, and one that is not there.
      // (Named as the built document names it: the stand-in records only the start of a body.)
      const recurso = readFileSync(join(ROOT, 'build-win', 'ui-dist', 'index.html'), 'utf8').match(/(?:src|href)="\/?([^":]+\.(?:js|css|woff2))"/)?.[1];
      const contexto = { css: 'stylesheet', js: 'script', woff2: 'font' }[recurso?.split('.').pop()];
      v.paso({ paso: 'pedir', id: 'recurso', uri: `${ORIGEN}/${recurso}`, contexto },
        { paso: 'pedir', id: 'falta', uri: `${ORIGEN}/no-existe.js`, contexto: 'script' });
      const [hay, falta] = [await v.respuesta('recurso'), await v.respuesta('falta')];
      expect.soft([hay.estado, hay.razon]).toEqual([200, 'OK']);
      expect.soft([falta.estado, falta.razon]).toEqual([404, 'Not Found']);
      expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
    }
  });

  it('2. commands: the page\'s bridge gets the host\'s answers, a wrong secret is refused, and the lanes\' answers reach WebView2 on the window\'s thread', async () => {
    const v = abrirVentana();
    try {
      await v.paginaCargada();
      const primera = await v.comando('store_load');
      expect.soft([primera.estado, primera.razon, cabecera(primera, 'Content-Type')]).toEqual([200, 'OK', 'application/json']);
      expect.soft(primera.valor.claves).toEqual(expect.any(Array));
      const escrito = await v.comando('store_write', { ops: [{ op: 'set', key: 'raruzu_stand_in', text: 'uno' }] });
      expect.soft([escrito.estado, escrito.razon]).toEqual([200, 'OK']);
      const segunda = await v.comando('store_load');
      expect.soft(segunda.valor.claves?.find((c) => c.k === 'raruzu_stand_in')?.t).toBe('uno');
      const ajeno = await v.comando('store_load', {}, { secreto: 'f'.repeat(64) });
      expect.soft([ajeno.estado, ajeno.razon]).toEqual([403, 'Forbidden']);
      expect.soft(v.fallos().filter((f) => f.fallo === 'hilo').map((f) => `${f.objeto} ${f.metodo} on thread ${f.hilo}`),
        'calls and releases off the window\'s thread').toEqual([]);
      expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
    }
  });

  it('3. a response WebView2 fails to make is answered 500 another way, never left to the network', async () => {
    const v = abrirVentana({ config: { respuesta_falla: { uri: `${ORIGEN}/__velk/invoke`, hr: 'E_OUTOFMEMORY' } } });
    try {
      await v.paginaCargada();
      const r = await v.comando('host_info');
      expect.soft(v.eventos().some((e) => e.ev === 'crear_respuesta_falla'), 'the stand-in failed CreateWebResourceResponse').toBe(true);
      expect.soft([r.ev, r.estado, r.razon]).toEqual(['respuesta', 500, 'Internal Server Error']);
      expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
    }
  });

  it('4. a prepared export is streamed from its file, readable off the window\'s thread, and gone from salida afterwards', async () => {
    const v = abrirVentana();
    try {
      await v.paginaCargada();
      await v.comando('store_load');
      // An export is the owner's: the page proves the PIN first (the initial one, on a fresh store).
      expect((await v.comando('pin_check', { pin: PIN_INICIAL })).valor).toMatchObject({ ok: true });
      const preparado = await v.comando('export_prepare', { nombre: 'VELK-tienda-respaldo.json', indent: 0, cabecera: { app: 'VELK' } });
      const url = preparado.valor.url;
      expect(url).toMatch(/^\/__velk\/descarga\/[0-9a-f]+$/);
      const salida = join(DATOS(), 'salida');
      const preparados = readdirSync(salida);
      expect.soft(preparados, 'the export waiting in salida').toHaveLength(1);
      v.paso({ paso: 'pedir', id: 'export', uri: `${ORIGEN}${url}`, contexto: 'document', cuerpo_entero: true });
      const r = await v.respuesta('export');
      expect.soft([r.estado, r.razon]).toEqual([200, 'OK']);
      expect.soft(cabecera(r, 'Content-Disposition')).toMatch(/^attachment; filename="VELK-tienda-respaldo\.json"/);
      expect.soft(JSON.parse(r.cuerpo)).toMatchObject({ app: 'VELK' });
      expect.soft(r.lectura, 'read whole on a background thread').toEqual({ hilo: 'fondo' });
      expect.soft(r.flujo, 'the stream names the export\'s file (read from disk, not copied into memory)')
        .toEqual(expect.stringMatching(new RegExp(`(^|\\\\)${preparados[0]}$`)));
      await expect.poll(() => readdirSync(salida).filter((n) => preparados.includes(n)), { timeout: 5000 }).toEqual([]);
      expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
    }
  });

  it('5. a dead renderer is loaded again once; a busy one, a frame\'s or the GPU\'s failure change nothing', async () => {
    const v = abrirVentana();
    try {
      await v.paginaCargada();
      let desde = v.ultima();
      v.paso({ paso: 'proceso_fallo', tipo: 'render_sin_respuesta', veces: 6, intervalo_ms: 500 },
        { paso: 'proceso_fallo', tipo: 'marco' }, { paso: 'proceso_fallo', tipo: 'gpu' });
      await v.esperar(() => v.eventos().filter((e) => e.n > desde && e.ev === 'proceso_fallo').length === 8, 'eight process failures');
      await idaYVuelta(v, 'tras-ocupado');
      expect.soft(recargas(v, desde).map((e) => e.metodo), 'reloads while the page was only busy').toEqual([]);
      expect.soft((await v.comando('host_info')).valor?.reinicios, 'restarts the page was told of').toBe(0);

      desde = v.ultima();
      v.paso({ paso: 'proceso_fallo', tipo: 'render' });
      await v.esperar((e) => e.n > desde && e.ev === 'respuesta' && e.id?.startsWith('doc-'), 'the document loaded again');
      await idaYVuelta(v, 'tras-caida');
      expect.soft(recargas(v, desde), 'loads of the page after its renderer died').toHaveLength(1);
      expect.soft((await v.comando('host_info')).valor?.reinicios).toBe(1);
      expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
    }
  }, 90000);

  it('6. after the browser process dies the program waits for it to exit, then makes a new web view and loads the page', async () => {
    const v = abrirVentana({ config: { salida_navegador_ms: 1500 } });
    try {
      await v.paginaCargada();
      const desde = v.ultima();
      v.paso({ paso: 'proceso_fallo', tipo: 'navegador' });
      const cargada = await v.esperar((e) => e.n > desde && e.ev === 'respuesta' && e.id?.startsWith('doc-'),
        'the document loaded in a new web view', { ms: 12000, dialogo: true }).catch((e) => e);
      expect.soft(cargada, 'the page back after the browser process died').not.toBeInstanceOf(Error);
      const eventos = v.eventos().filter((e) => e.n > desde);
      const salio = eventos.find((e) => e.ev === 'navegador_salio');
      const entornos = eventos.filter((e) => e.ev === 'entorno');
      expect.soft(salio?.manejadores, 'BrowserProcessExited had a handler of the program').toBe(true);
      expect.soft(entornos.map((e) => [e.resultado, e.n > (salio?.n ?? Infinity)]), 'environments made, and whether after the exit')
        .toEqual([['0x00000000', true]]);
      expect.soft(eventos.filter((e) => e.ev === 'controlador').map((e) => e.resultado)).toEqual(['0x00000000']);
      expect.soft(v.codigo, 'the program still running').toBeUndefined();
      if (v.codigo === undefined) expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
    }
  }, 60000);

  describe('7. closing asks the page to flush and waits for it, not longer than 5 s', () => {
    it('a) the page releases itself: the window goes, and what the page wrote is in the store', async () => {
      const v = abrirVentana();
      try {
        await v.paginaCargada();
        await v.comando('store_load');
        const desde = v.ultima();
        v.paso({ paso: 'cerrar' });
        const pedido = await v.esperar(pidioCierre, 'ExecuteScript running window.__velkCerrar', { desde, ms: 3000 }).catch((e) => e);
        expect.soft(pedido, 'the flush asked with ExecuteScript').not.toBeInstanceOf(Error);
        // ExecuteScript does not await promises: it answers "{}" at once, and the page's own
        // page_release says when its writes are done.
        v.paso({ paso: 'responder_script', contiene: CIERRE, resultado: '{}' });
        const escrito = await v.comando('store_write', { ops: [{ op: 'set', key: 'raruzu_cierre', text: 'guardado' }] });
        expect.soft(escrito.estado).toBe(200);
        const antes = v.ultima();
        v.paso({ paso: 'comando', id: 'soltar', comando: 'page_release' });
        expect.soft(await Promise.race([v.salida, sleep(8000).then(() => 'still running')])).toBe(0);
        const soltar = v.eventos().find((e) => e.n > antes && e.ev === 'paso' && e.paso === 'comando');
        const cerrado = v.llamadas('Controller::Close')[0];
        expect.soft(cerrado && soltar && cerrado.t - soltar.t < 1500, 'Close within a moment of page_release').toBe(true);
        contratoCumplido(v);
        expect.soft((await storeGuardado()).raruzu_cierre).toBe('guardado');
      } finally {
        await v.matar();
      }
    }, 60000);

    it('b) the page never answers: the window goes after 5 s', async () => {
      const v = abrirVentana();
      try {
        await v.paginaCargada();
        const desde = v.ultima();
        v.paso({ paso: 'cerrar' });
        expect.soft(await Promise.race([v.salida, sleep(12000).then(() => 'still running')])).toBe(0);
        const cerrar = v.eventos().find((e) => e.n > desde && e.ev === 'paso' && e.paso === 'cerrar');
        const cerrado = v.llamadas('Controller::Close')[0];
        expect.soft(v.eventos().some((e) => e.n > desde && pidioCierre(e)), 'the flush asked with ExecuteScript').toBe(true);
        expect.soft(cerrado && cerrado.t - cerrar.t, 'ms from WM_CLOSE to Close').toBeGreaterThanOrEqual(4500);
        expect.soft(cerrado && cerrado.t - cerrar.t).toBeLessThan(7000);
        contratoCumplido(v);
      } finally {
        await v.matar();
      }
    }, 60000);

    it('c) the flush script fails: the window goes at once', async () => {
      const v = abrirVentana();
      try {
        await v.paginaCargada();
        const desde = v.ultima();
        v.paso({ paso: 'cerrar' });
        const pedido = await v.esperar(pidioCierre, 'ExecuteScript running window.__velkCerrar', { desde, ms: 3000 }).catch((e) => e);
        expect.soft(pedido, 'the flush asked with ExecuteScript').not.toBeInstanceOf(Error);
        v.paso({ paso: 'responder_script', contiene: CIERRE, hr: 'E_FAIL' });
        expect.soft(await Promise.race([v.salida, sleep(8000).then(() => 'still running')])).toBe(0);
        const respondido = v.eventos().find((e) => e.ev === 'respondido' && e.que === 'ExecuteScript');
        const cerrado = v.llamadas('Controller::Close')[0];
        expect.soft(cerrado && respondido && cerrado.t - respondido.t < 1000, 'Close within a second of the failure').toBe(true);
        contratoCumplido(v);
      } finally {
        await v.matar();
      }
    }, 60000);
  });

  describe('the page\'s own events in one window', () => {
    let v;
    beforeAll(async () => {
      v = abrirVentana();
      await v.paginaCargada();
    });
    afterAll(async () => {
      await v?.matar();
    });

    it('8. downloads land in the user\'s Downloads folder without the browser\'s panel, never over an earlier one', async () => {
      const nombre = 'VELK-tienda-respaldo-2026-12-15';
      const descargas = wineUserPath('Downloads');
      for (const n of [`${nombre}.json`, `${nombre} (1).json`]) rmSync(join(descargas, n), { force: true });
      const decididas = [];
      for (const contenido of ['{"uno":1}', '{"dos":2}']) {
        const desde = v.ultima();
        v.paso({ paso: 'descarga', uri: `${ORIGEN}/__velk/descarga/x`, ruta_sugerida: `C:\\Temp\\${nombre}.json`, contenido });
        decididas.push(await v.esperar((e) => e.n > desde && e.ev === 'descarga_decidida', 'the download decided'));
        await v.esperar((e) => e.n > desde && e.ev === 'descarga_terminada', 'the download finished');
      }
      const carpeta = 'C:\\users\\José Peña\\Downloads\\';
      expect.soft(decididas.map((d) => [d.ruta, d.manejada, d.cancelada])).toEqual([
        [`${carpeta}${nombre}.json`, true, false],
        [`${carpeta}${nombre} (1).json`, true, false],
      ]);
      expect.soft(existsSync(join(descargas, `${nombre} (1).json`))).toBe(true);
      // Wine's Downloads is the run's own HOME, never the home folder of whoever runs the tests.
      expect.soft(realpathSync(join(descargas, `${nombre} (1).json`))).toBe(join(realpathSync(WINE_HOME), `${nombre} (1).json`));
    });

    it('9. outside links open in the browser, local files nowhere, the document\'s own origin stays', async () => {
      const desde = v.ultima();
      v.paso(
        { paso: 'navegar', uri: 'https://example.com/x' },
        { paso: 'navegar', uri: ARCHIVO_LOCAL.url },
        { paso: 'ventana_nueva', uri: 'https://example.com/y' },
        { paso: 'ventana_nueva', uri: ARCHIVO_LOCAL.url },
        { paso: 'navegar', uri: `${ORIGEN}/index.html` },
      );
      await v.esperar((e) => e.n > desde && e.ev === 'respuesta' && e.id?.startsWith('doc-'), 'the own origin loaded');
      const navegaciones = v.eventos().filter((e) => e.n > desde && e.ev === 'navegacion').map((e) => [e.uri, e.cancelada]);
      expect.soft(navegaciones).toEqual([['https://example.com/x', true], [ARCHIVO_LOCAL.url, true], [`${ORIGEN}/index.html`, false]]);
      const ventanas = v.eventos().filter((e) => e.n > desde && e.ev === 'ventana_nueva_fin').map((e) => [e.uri, e.manejada]);
      expect.soft(ventanas).toEqual([['https://example.com/y', true], [ARCHIVO_LOCAL.url, true]]);
      // Every browser the program started (before the last step's page loaded) has written its address.
      await expect.poll(() => v.direccionesAbiertas().length >= 2 && !v.navegadorEnMarcha(), { timeout: 10000 }).toBe(true);
      expect.soft(v.direccionesAbiertas().sort()).toEqual(['https://example.com/x', 'https://example.com/y']);
    });

    it('10. script dialogs are the window\'s own, each deferral completed once', async () => {
      const fin = async (desde) => v.esperar((e) => e.n > desde && e.ev === 'dialogo_fin', 'the dialog answered');
      const casos = [
        { tipo: 'alert', mensaje: 'Guardado', tecla: 'ultimo', aceptado: false },  // "Aceptar"
        { tipo: 'confirm', mensaje: '¿Eliminar el producto?', tecla: 'penultimo', aceptado: true },  // "Aceptar"
        { tipo: 'confirm', mensaje: '¿Eliminar el gasto?', tecla: 'ultimo', aceptado: false },  // "Cancelar"
        { tipo: 'beforeunload', mensaje: '', aceptado: true },
        { tipo: 'prompt', mensaje: 'Nombre', aceptado: false },
      ];
      for (const { tipo, mensaje, tecla, aceptado } of casos) {
        const desde = v.ultima();
        v.paso({ paso: 'dialogo', tipo, mensaje });
        if (tecla) await v.responderDialogo(tecla);
        const r = await fin(desde);
        expect.soft([tipo, mensaje, r.aceptado], 'Accept called').toEqual([tipo, mensaje, aceptado]);
        if (!tecla) expect.soft(v.dialogos(), `no dialog for ${tipo}`).toEqual([]);
      }
      expect.soft(v.fallos().filter((f) => f.fallo.startsWith('diferido'))).toEqual([]);
    }, 60000);

    it('13. minimised, the web view is hidden; restored, shown again', async () => {
      let desde = v.ultima();
      v.paso({ paso: 'minimizar' });
      const oculta = await v.esperar((e) => e.n > desde && esLlamada('put_IsVisible')(e), 'put_IsVisible after minimising', { ms: 3000 })
        .catch((e) => e);
      expect.soft(oculta.valor, 'put_IsVisible(FALSE)').toBe(false);
      desde = v.ultima();
      v.paso({ paso: 'restaurar' });
      const visible = await v.esperar((e) => e.n > desde && esLlamada('put_IsVisible')(e), 'put_IsVisible after restoring', { ms: 3000 })
        .catch((e) => e);
      expect.soft(visible.valor, 'put_IsVisible(TRUE)').toBe(true);
    });

    it('… and that window closes keeping the contract', async () => {
      expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    });
  });

  it('11. a receipt prints with WebView2\'s Print to the named printer on the roll\'s paper, and the page gets the outcome', async () => {
    const impresora = 'Térmica Stand-in';
    const agregada = agregarImpresora(impresora);
    const v = abrirVentana();
    try {
      await v.paginaCargada();
      const casos = [
        { estado: 'exito', respuesta: [200, '{"directa":true}'] },
        { estado: 'impresora_no_disponible', respuesta: [422, expect.stringContaining(`«${impresora}»`)] },
      ];
      for (const { estado, respuesta } of casos) {
        const desde = v.ultima();
        const id = `imprimir-${estado}`;
        v.paso({ paso: 'comando', id, comando: 'print_page', args: { printer: impresora, width_mm: 80, height_mm: 203.2 }, cuerpo_entero: true });
        const print = await v.esperar((e) => e.n > desde && esLlamada('::Print')(e), 'Print');
        expect.soft(print.ajustes).toMatchObject({
          PrinterName: impresora, PageWidth: 80 / 25.4, PageHeight: 8, MarginTop: 0, MarginBottom: 0, MarginLeft: 0, MarginRight: 0,
          ShouldPrintHeaderAndFooter: 0, MediaSize: 1, ScaleFactor: 1, Copies: 1,
        });
        expect.soft(print.impresora_instalada).toBe(true);
        v.paso({ paso: 'responder_impresion', estado });
        const r = await v.respuesta(id);
        expect.soft([r.estado, r.cuerpo]).toEqual(respuesta);
      }
      expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
      agregada.quitar();
    }
  }, 60000);

  describe('12. a web view that cannot start says why, and the shop can still sell from the browser', () => {
    const casos = [
      { caso: 'the environment refused (access denied)', config: { entorno: { hr: 'E_ACCESSDENIED' } }, causa: /0x80070005/ },
      { caso: 'the controller refused', config: { controlador: { hr: 'E_UNEXPECTED' } }, causa: /0x8000FFFF/i },
      { caso: 'no runtime installed', config: { version: null }, causa: /falta Microsoft Edge WebView2 Runtime/ },
      // A document without its bridge would keep the sales to itself: the window does not load one.
      { caso: 'the bridge\'s script refused', config: { script_falla: 'E_ACCESSDENIED' }, causa: /página.*0x80070005/ },
    ];
    it.each(casos)('$caso: closed from the message', async ({ config, causa }) => {
      const v = abrirVentana({ config });
      try {
        // Its last button closes (the only one, where the message offers nothing else).
        await v.responderDialogo('ultimo', { ms: 30000 });
        expect.soft(await Promise.race([v.salida, sleep(10000).then(() => 'still running')])).toBe(101);
        expect.soft(v.stderr).toMatch(causa);
        if (config.version !== null) {
          expect.soft(v.stderr, 'a runtime that is there is not called missing').not.toMatch(/falta Microsoft Edge WebView2 Runtime|no se pudo iniciar Microsoft Edge WebView2$/m);
        }
        contratoCumplido(v);
      } finally {
        await v.matar();
      }
    }, 60000);

    it('the owner opens the shop in the browser instead', async () => {
      const v = abrirVentana({ config: { entorno: { hr: 'E_ACCESSDENIED' } } });
      try {
        await v.responderDialogo('penultimo', { ms: 30000 });  // "Abrir VELK en el navegador"
        const local = () => v.direccionesAbiertas().find((d) => d.startsWith('http://127.0.0.1:'));
        await expect.poll(local, { timeout: 20000 }).toBeTruthy();
        const direccion = local();
        expect(direccion).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/\?clave=[0-9a-f]+$/);
        const r = await fetch(direccion, { redirect: 'manual' });
        expect.soft([r.status, (r.headers.get('set-cookie') || '').split('=')[0]]).toEqual([303, 'velk_sesion']);
      } finally {
        await v.matar();
      }
    }, 60000);
  });

  it('14. the session ends: the flush is asked before WM_ENDSESSION returns, and the last write is in the store', async () => {
    const v = abrirVentana();
    try {
      await v.paginaCargada();
      await v.comando('store_load');
      // The write and the end of the session arrive together; the system may end the process
      // as soon as WM_ENDSESSION returns, and the stand-in does.
      v.paso({ paso: 'comando', id: 'ultima', comando: 'store_write', args: { ops: [{ op: 'set', key: 'raruzu_fin_sesion', text: 'guardado' }] } },
        { paso: 'fin_sesion', terminar: true });
      expect.soft(await Promise.race([v.salida, sleep(15000).then(() => 'still running')])).toBe(0);
      const devuelto = v.eventos().find((e) => e.ev === 'fin_sesion_devuelto');
      const pedido = v.eventos().find(pidioCierre);
      expect.soft(devuelto, 'WM_ENDSESSION returned').toBeTruthy();
      expect.soft(pedido && devuelto && pedido.n < devuelto.n, 'the flush asked before WM_ENDSESSION returned').toBe(true);
      expect.soft((await storeGuardado()).raruzu_fin_sesion).toBe('guardado');
    } finally {
      await v.matar();
    }
  }, 60000);

  it('15. a second start while the first is closing waits for it, then opens', async () => {
    const primera = abrirVentana();
    let segunda;
    try {
      await primera.paginaCargada();
      const desde = primera.ultima();
      primera.paso({ paso: 'cerrar' });
      await primera.esperar((e) => e.n > desde && e.ev === 'paso' && e.paso === 'cerrar', 'WM_CLOSE sent');
      segunda = abrirVentana({ conservarDatos: true });
      const abierta = await segunda.paginaCargada({ ms: 25000 }).catch((e) => e);
      expect.soft(abierta, 'the second start opened its own window').not.toBeInstanceOf(Error);
      expect.soft(await Promise.race([primera.salida, sleep(10000).then(() => 'still running')])).toBe(0);
      const entorno = segunda.eventos().find((e) => e.ev === 'entorno');
      expect.soft(entorno?.resultado, 'the second start made its own environment').toBe('0x00000000');
      expect.soft(segunda.codigo, 'the second start still running').toBeUndefined();
      if (segunda.codigo === undefined) expect.soft(await cerrarComoLaPagina(segunda)).toBe(0);
      contratoCumplido(primera);
      if (!(abierta instanceof Error)) contratoCumplido(segunda);
    } finally {
      await primera.matar();
      await segunda?.matar();
    }
  }, 90000);

  describe('16. the document loads only once its bridge is in place (AddScriptToExecuteOnDocumentCreated completes late)', () => {
    /** The loads of the document's own origin after line `desde`: whether each got the bridge. */
    const conPuente = (v, desde = 0) => v.eventos()
      .filter((e) => e.n > desde && e.ev === 'navegacion' && !e.cancelada && e.uri.startsWith(ORIGEN)).map((e) => e.con_puente);
    /** Whether every Navigate after line `desde` came after the script was in place. */
    const navegaTrasElScript = (v, desde = 0) => {
      const despues = v.eventos().filter((e) => e.n > desde);
      const listo = despues.find((e) => e.ev === 'script_listo');
      const navegar = despues.filter(esLlamada('::Navigate'));
      return navegar.length > 0 && navegar.every((e) => listo && listo.n < e.n);
    };

    it('a) at the start: the first Navigate waits for the completion, and the page has its bridge', async () => {
      const v = abrirVentana({ config: { scripts_tarde_ms: 1500 } });
      try {
        await v.paginaCargada();
        expect.soft(navegaTrasElScript(v), 'Navigate only after the script was in place').toBe(true);
        expect.soft(conPuente(v), 'loads of the document, with the bridge').toEqual([true]);
        const r = await v.comando('store_load');
        expect.soft([r.ev, r.estado]).toEqual(['respuesta', 200]);
        expect.soft(await cerrarComoLaPagina(v)).toBe(0);
        contratoCumplido(v);
      } finally {
        await v.matar();
      }
    }, 60000);

    it('b) a renderer that dies before the script is in place: no load without it, and one load once it is', async () => {
      const v = abrirVentana({ config: { scripts_tarde_ms: 3000 } });
      try {
        const script = await v.esperar(esLlamada('AddScriptToExecuteOnDocumentCreated'), 'the bridge\'s script added', { ms: 30000 });
        v.paso({ paso: 'proceso_fallo', tipo: 'render' });
        await v.esperar((e) => e.n > script.n && e.ev === 'proceso_fallo', 'the renderer failed');
        await v.paginaCargada();
        await idaYVuelta(v, 'tras-caida');
        expect.soft(navegaTrasElScript(v), 'Navigate only after the script was in place').toBe(true);
        expect.soft(conPuente(v), 'loads of the document, with the bridge').toEqual([true]);
        expect.soft(recargas(v, 0), 'loads asked for').toHaveLength(1);
        // No page had been shown, so none was restarted.
        expect.soft((await v.comando('host_info')).valor?.reinicios, 'restarts the page was told of').toBe(0);
        expect.soft(await cerrarComoLaPagina(v)).toBe(0);
        contratoCumplido(v);
      } finally {
        await v.matar();
      }
    }, 60000);

    it('c) after the browser process dies, the new web view\'s document waits for its own script', async () => {
      const v = abrirVentana({ config: { scripts_tarde_ms: 1500, salida_navegador_ms: 1000 } });
      try {
        await v.paginaCargada();
        const desde = v.ultima();
        v.paso({ paso: 'proceso_fallo', tipo: 'navegador' });
        const cargada = await v.esperar((e) => e.n > desde && e.ev === 'respuesta' && e.id?.startsWith('doc-'),
          'the document loaded in a new web view', { ms: 20000, dialogo: true }).catch((e) => e);
        expect.soft(cargada, 'the page back after the browser process died').not.toBeInstanceOf(Error);
        expect.soft(navegaTrasElScript(v, desde), 'the new web view navigates only after its script was in place').toBe(true);
        expect.soft(conPuente(v), 'loads of the document, with the bridge').toEqual([true, true]);
        const r = await v.comando('store_load');
        expect.soft([r.ev, r.estado]).toEqual(['respuesta', 200]);
        if (v.codigo === undefined) expect.soft(await cerrarComoLaPagina(v)).toBe(0);
        contratoCumplido(v);
      } finally {
        await v.matar();
      }
    }, 60000);
  });

  it('17. every deferred answer is put before its deferral completes', async () => {
    const v = abrirVentana();
    try {
      await v.paginaCargada();
      v.paso({ paso: 'pedir', id: 'archivo', uri: `${ORIGEN}/index.html`, contexto: 'fetch' },
        { paso: 'pedir', id: 'falta', uri: `${ORIGEN}/no-existe.js`, contexto: 'script' });
      const respuestas = [await v.respuesta('archivo'), await v.respuesta('falta'), await v.comando('host_info'),
        await v.comando('store_load', {}, { secreto: 'f'.repeat(64) })];
      expect.soft(respuestas.map((r) => [r.ev ?? r.fallo, r.estado]))
        .toEqual([['respuesta', 200], ['respuesta', 404], ['respuesta', 200], ['respuesta', 403]]);
      expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
    }
  });

  it('18. the environment is made on a thread of a single-threaded apartment', async () => {
    const v = abrirVentana();
    try {
      const cargada = await v.paginaCargada({ dialogo: true }).catch((e) => e);
      expect.soft(v.llamadas('CreateCoreWebView2EnvironmentWithOptions').map((e) => e.apartamento)).toEqual(['STA']);
      expect.soft(cargada, 'the page loaded').not.toBeInstanceOf(Error);
      if (v.codigo === undefined) expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
    }
  });

  describe('19. an older runtime, without the newer interfaces: the window keeps working with what it has', () => {
    /** The runtime said no to an interface because `nombre` is missing: the program asked for it. */
    const negada = (v, nombre) => v.eventos().some((e) => e.ev === 'interfaz_negada' && e.por === nombre);

    it.each(['ICoreWebView2_16', 'ICoreWebView2PrintSettings2', 'ICoreWebView2Environment6', 'ICoreWebView2_7'])(
      'without %s receipts print through the dialog, as the printer card says', async (nombre) => {
        const v = abrirVentana({ config: { sin_interfaces: [nombre] } });
        try {
          await v.paginaCargada();
          const lista = await v.comando('printer_list');
          expect.soft([lista.estado, lista.valor], 'the list the card reads "directa": false from').toEqual([200, { directa: false, impresoras: [] }]);
          const impresa = await v.comando('print_page', { printer: 'Térmica', width_mm: 80, height_mm: 120 });
          expect.soft([impresa.estado, impresa.valor], 'the page told to print with the dialog').toEqual([200, { directa: false }]);
          expect.soft(v.llamadas('::Print'), 'Print calls').toEqual([]);
          expect.soft(negada(v, nombre), `the program asked for what ${nombre} brings`).toBe(true);
          expect.soft((await v.comando('store_load')).estado).toBe(200);
          expect.soft(await cerrarComoLaPagina(v)).toBe(0);
          contratoCumplido(v);
        } finally {
          await v.matar();
        }
      }, 60000);

    it('without ICoreWebView2_4 downloads go through the runtime\'s own download handling, not cancelled', async () => {
      const v = abrirVentana({ config: { sin_interfaces: ['ICoreWebView2_4'] } });
      try {
        await v.paginaCargada();
        // The runtime's own choice: the user's Downloads folder.
        const nombre = 'VELK-tienda-respaldo-2026-12-16.json';
        const ruta = `C:\\users\\José Peña\\Downloads\\${nombre}`;
        rmSync(join(wineUserPath('Downloads'), nombre), { force: true });
        const desde = v.ultima();
        v.paso({ paso: 'descarga', uri: `${ORIGEN}/__velk/descarga/x`, ruta_sugerida: ruta, contenido: '{"uno":1}' });
        const decidida = await v.esperar((e) => e.n > desde && e.ev === 'descarga_decidida', 'the download decided');
        const terminada = await v.esperar((e) => e.n > desde && e.ev === 'descarga_terminada', 'the download finished');
        expect.soft([decidida.ruta, decidida.manejada, decidida.cancelada]).toEqual([ruta, false, false]);
        expect.soft([terminada.completa, existsSync(join(wineUserPath('Downloads'), nombre))]).toEqual([true, true]);
        expect.soft(negada(v, 'ICoreWebView2_4'), 'the program asked for DownloadStarting').toBe(true);
        expect.soft((await v.comando('store_load')).estado).toBe(200);
        expect.soft(await cerrarComoLaPagina(v)).toBe(0);
        contratoCumplido(v);
      } finally {
        await v.matar();
      }
    }, 60000);

    it('without ICoreWebView2Settings3 the settings the runtime has are put, and the page works', async () => {
      const v = abrirVentana({ config: { sin_interfaces: ['ICoreWebView2Settings3'] } });
      try {
        await v.paginaCargada();
        const ajustes = Object.fromEntries(v.eventos().filter((e) => e.ev === 'ajuste').map((e) => [e.nombre, e.valor]));
        expect.soft(ajustes).toEqual({
          AreDefaultScriptDialogsEnabled: false, IsStatusBarEnabled: false, AreDevToolsEnabled: false, AreHostObjectsAllowed: false,
          IsWebMessageEnabled: false, AreDefaultContextMenusEnabled: false, IsZoomControlEnabled: false,
        });
        expect.soft(negada(v, 'ICoreWebView2Settings3'), 'the program asked for the newer settings').toBe(true);
        expect.soft((await v.comando('store_load')).estado).toBe(200);
        expect.soft(await cerrarComoLaPagina(v)).toBe(0);
        contratoCumplido(v);
      } finally {
        await v.matar();
      }
    }, 60000);

    it('without ICoreWebView2Environment5 a dead browser process is waited for by trying again, and the page comes back', async () => {
      const v = abrirVentana({ config: { sin_interfaces: ['ICoreWebView2Environment5'], salida_navegador_ms: 1500 } });
      try {
        await v.paginaCargada();
        const desde = v.ultima();
        v.paso({ paso: 'proceso_fallo', tipo: 'navegador' });
        const cargada = await v.esperar((e) => e.n > desde && e.ev === 'respuesta' && e.id?.startsWith('doc-'),
          'the document loaded in a new web view', { ms: 20000, dialogo: true }).catch((e) => e);
        expect.soft(cargada, 'the page back after the browser process died').not.toBeInstanceOf(Error);
        const entornos = v.eventos().filter((e) => e.n > desde && e.ev === 'entorno').map((e) => e.resultado);
        expect.soft(entornos.at(-1), 'the last environment made').toBe('0x00000000');
        expect.soft(v.llamadas('add_BrowserProcessExited'), 'BrowserProcessExited asked of a runtime without it').toEqual([]);
        expect.soft(negada(v, 'ICoreWebView2Environment5')).toBe(true);
        expect.soft((await v.comando('store_load')).estado).toBe(200);
        if (v.codigo === undefined) expect.soft(await cerrarComoLaPagina(v)).toBe(0);
        contratoCumplido(v);
      } finally {
        await v.matar();
      }
    }, 60000);
  });

  it('20. one print at a time: a receipt sent while another is printing is refused at once, without a second Print', async () => {
    const impresora = 'Térmica Stand-in';
    const agregada = agregarImpresora(impresora);
    const v = abrirVentana();
    try {
      await v.paginaCargada();
      const recibo = { printer: impresora, width_mm: 80, height_mm: 120 };
      const desde = v.ultima();
      v.paso({ paso: 'comando', id: 'primero', comando: 'print_page', args: recibo, cuerpo_entero: true });
      await v.esperar((e) => e.n > desde && esLlamada('::Print')(e), 'the first Print');
      const segundo = await v.comando('print_page', recibo);
      // A refusal names its kind beside its text.
      expect.soft([segundo.estado, JSON.parse(segundo.cuerpo)])
        .toEqual([422, { error: expect.stringMatching(/^ya se está imprimiendo otro recibo/), tipo: 'refused' }]);
      expect.soft(v.llamadas('::Print'), 'Print calls while the first printed').toHaveLength(1);
      v.paso({ paso: 'responder_impresion', estado: 'exito' });
      const primero = await v.respuesta('primero');
      expect.soft([primero.estado, primero.cuerpo]).toEqual([200, '{"directa":true}']);
      // Once the first is out, the next one prints.
      const despues = v.ultima();
      v.paso({ paso: 'comando', id: 'tercero', comando: 'print_page', args: recibo, cuerpo_entero: true });
      await v.esperar((e) => e.n > despues && esLlamada('::Print')(e), 'the next Print');
      v.paso({ paso: 'responder_impresion', estado: 'exito' });
      const tercero = await v.respuesta('tercero');
      expect.soft([tercero.estado, tercero.cuerpo]).toEqual([200, '{"directa":true}']);
      expect.soft(v.eventos().filter((e) => e.ev === 'impresion_rechazada'), 'prints the runtime refused').toEqual([]);
      expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
      agregada.quitar();
    }
  }, 60000);

  it('21. paper the printer cannot take is told to the owner, never reported as printed', async () => {
    const impresora = 'Térmica Stand-in';
    const agregada = agregarImpresora(impresora);
    // A printer for 58 mm rolls: a receipt on 80 mm paper is more than it takes.
    const v = abrirVentana({ config: { impresora_admite: { ancho_max: 58 / 25.4 } } });
    try {
      await v.paginaCargada();
      const casos = [
        { ancho: 80, respuesta: [422, expect.stringContaining(`la impresora «${impresora}» no recibió el recibo`)], rechazada: true },
        { ancho: 58, respuesta: [200, '{"directa":true}'], rechazada: false },
      ];
      for (const { ancho, respuesta, rechazada } of casos) {
        const desde = v.ultima();
        const id = `imprimir-${ancho}`;
        v.paso({ paso: 'comando', id, comando: 'print_page', args: { printer: impresora, width_mm: ancho, height_mm: 120 }, cuerpo_entero: true });
        await v.esperar((e) => e.n > desde && esLlamada('::Print')(e), 'Print');
        if (!rechazada) v.paso({ paso: 'responder_impresion', estado: 'exito' });
        const r = await v.respuesta(id);
        expect.soft([ancho, r.estado, r.cuerpo]).toEqual([ancho, ...respuesta]);
        expect.soft(v.eventos().some((e) => e.n > desde && e.ev === 'impresion_rechazada'), 'refused by the printer').toBe(rechazada);
      }
      expect.soft(await cerrarComoLaPagina(v)).toBe(0);
      contratoCumplido(v);
    } finally {
      await v.matar();
      agregada.quitar();
    }
  }, 60000);

  it('22. --comprobar: a page that never answers fails its step in its time, the rest are not run, and the report is written', async () => {
    // Ten seconds a step: the stand-in answers the check's first page step and never the sale.
    const v = abrirVentana({ args: ['--comprobar', '10'] });
    try {
      const evaluar = (que) => (e) => esLlamada('CallDevToolsProtocolMethod')(e) && e.parametros.includes(que);
      await v.esperar(evaluar('la pantalla de inicio'), 'the check asking for the document', { ms: 30000 });
      const valor = { result: { type: 'object', value: { ok: true, detalle: 'VELK · Ropa & Calzado' } } };
      v.paso({ paso: 'responder_devtools', contiene: 'la pantalla de inicio', resultado: JSON.stringify(valor) });
      const venta = await v.esperar(evaluar('el botón «Vender»'), 'the check asking for the sale');
      // The step's ten seconds, the window's close without the page (5 s), and the report.
      expect.soft(await Promise.race([v.salida, sleep(40000).then(() => 'still running 40 s after the sale was asked')])).toBe(1);
      const fin = v.eventos().find((e) => e.ev === 'informe' && e.motivo === 'fin');
      expect.soft(fin?.t - venta.t, 'ended after the step\'s limit').toBeGreaterThanOrEqual(10000);
      for (const linea of [
        'VELK Raruzu 1.0.0 · Windows ', ' · WebView2 131.0.2903.70\n',
        '1. Abrir la ventana: OK (WebView2 131.0.2903.70)', '2. Cargar VELK: OK (VELK · Ropa & Calzado)',
        '3. Vender por el puente: FALLA (sin respuesta en 10 s)', '4. Leer la venta guardada: NO PROBADO\n',
        '8. Imprimir un recibo de prueba a PDF: NO PROBADO\n', '9. Cerrar guardando: NO PROBADO\n',
        'Resultado: hay pasos con FALLA',
      ]) expect.soft(v.stdout.replaceAll('\r\n', '\n')).toContain(linea);
      const carpeta = v.stdout.match(/Informe: C:\\users\\José Peña\\(.*)\\informe\.txt/)?.[1];
      expect(carpeta, v.stdout).toBeTruthy();
      const informe = JSON.parse(readFileSync(join(wineUserPath(...carpeta.split('\\')), 'informe.json'), 'utf8'));
      expect.soft(informe).toMatchObject({ ok: false, programa: 'VELK Raruzu 1.0.0', sistema: expect.stringMatching(/^Windows \d+\.\d+\.\d+$/),
        vista_web: { nombre: 'WebView2', version: '131.0.2903.70' } });
      expect.soft(informe.pasos.map((p) => p.resultado)).toEqual(['OK', 'OK', 'FALLA', 'NO PROBADO', 'NO PROBADO', 'NO PROBADO',
        'NO PROBADO', 'NO PROBADO', 'NO PROBADO']);
      contratoCumplido(v);
    } finally {
      await v.matar();
    }
  }, 90000);
});
