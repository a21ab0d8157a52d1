// `velk-raruzu --comprobar`: the one-command check of a machine, run here in the real Linux window
// under Xvfb. It goes through the shop's main paths on a data folder of its own and reports each
// step; the store of the user who runs it is never touched, even with the program open on it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { EXECUTABLE, invocarServe, relojDelHost, startServe } from './harness.js';
import { startXvfb } from './window-driver.js';

let xvfb;
let srv;
let temp;

beforeAll(async () => {
  xvfb = await startXvfb();
  srv = await startServe();
  temp = mkdtempSync(join(tmpdir(), 'velk-check-tmp-'));
});

afterAll(async () => {
  await srv?.stop();
  await xvfb?.stop();
  if (temp) rmSync(temp, { recursive: true, force: true });
});

function runCheck(env) {
  return new Promise((resolve) => {
    const child = spawn(EXECUTABLE, ['--comprobar'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.once('exit', (code) => resolve({ code, out, err }));
  });
}

describe('the one-command check', () => {
  it('sells, reads back, copies and restores, exports and closes in the real window, on a folder of its own', async () => {
    const r = await runCheck({
      ...process.env, ...relojDelHost(), DISPLAY: xvfb.display, XDG_DATA_HOME: srv.dataHome, HOME: srv.dataHome, TMPDIR: temp,
    });
    expect(r.code, r.out + r.err).toBe(0);
    for (const line of [
      '1. Abrir la ventana: OK (WebKitGTK ', '2. Cargar VELK: OK', '3. Vender por el puente: OK',
      '4. Leer la venta guardada: OK', '5. Escribir y restaurar una copia: OK', '7. Preparar y descargar una exportación: OK',
      '8. Imprimir un recibo de prueba a PDF: OMITIDO', '9. Cerrar guardando: OK (ventana cerrada; el almacén en disco tiene 1 venta(s))',
      'Resultado: todo funciona.',
    ]) expect(r.out).toContain(line);
    const informe = r.out.match(/Informe: (.*informe\.txt)/)[1];
    expect(informe.startsWith(temp)).toBe(true);
    expect(readFileSync(informe, 'utf8')).toContain('Resultado: todo funciona.');
    const json = JSON.parse(readFileSync(informe.replace(/informe\.txt$/, 'informe.json'), 'utf8'));
    expect(json.ok).toBe(true);
    expect(json.pasos.map((p) => p.resultado)).toEqual(['OK', 'OK', 'OK', 'OK', 'OK', 'OK', 'OK', 'OMITIDO', 'OK']);
    // Headed by what whoever helps the store asks first: which program, system and web view.
    expect(json).toMatchObject({ programa: 'VELK Raruzu 1.0.0', sistema: expect.stringMatching(/^Linux \d+\.\d+/),
      vista_web: { nombre: 'WebKitGTK', version: expect.stringMatching(/^\d+\.\d+\.\d+$/) } });
    expect(r.out).toContain(`VELK Raruzu 1.0.0 · ${json.sistema} · WebKitGTK ${json.vista_web.version}\n`);

    // The shop open on the user's own data went on untouched: no sale, and its folder is its own.
    const cargado = await invocarServe(srv, 'store_load', {});
    const ventas = cargado.claves.find((c) => c.k === 'raruzu_ventas');
    expect(ventas ? ventas.f.length : 0).toBe(0);
    expect(existsSync(join(temp, informe.split('/').at(-2), 'datos', 'velk.sqlite'))).toBe(true);
  });
});
