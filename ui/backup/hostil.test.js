// Malformed and hostile files through both imports and the automatic-copy restore: each one is
// refused with its button's text and nothing written, or stored as data and nothing else changed.
// Object.prototype must come out of every case untouched.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { MSG, ERRORES, leerRespaldoRegistros, leerRespaldoCrudo, registroValido, PROFUNDIDAD_MAX } from './respaldo.js';
import { RespaldoCard, RECARGA_MS } from './RespaldoCard.jsx';
import { RespaldoDatos } from '../admin/DatosNegocio.jsx';
import { store, setEngine, localEngine, setBackupHooks } from '../store/store.js';
import { setHost } from '../host/cliente.js';
import { restaurarCopia, NO_LEIDA } from './copias.js';
import { puenteFalso, instalarPuente } from '../test-support/puenteFalso.js';
import { hasta } from '../test-support/esperar.js';

const FECHA = '2025-12-06T12:00:00.000Z';
const MARCADO = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=1</script>';
const LARGA = `raruzu_${'k'.repeat(100_000)}`;
const NUL = 'raruzu_\u0000nul';
const hondo = (n) => '['.repeat(n) + ']'.repeat(n);
const HONDO = hondo(200_000);

const registros = (dataJson) => `{"app":"velk-tienda","v":1,"fecha":"${FECHA}","data":${dataJson}}`;
const crudo = (dataJson) => `{"app":"VELK Raruzu","fecha":"${FECHA}","data":${dataJson}}`;
const snapshot = (dataJson) => `{"app":"raruzu","ver":1,"ts":1,"data":${dataJson}}`;

// Keys that name what Object.prototype holds, and members that try to reach it.
const PROTO_DATA = '{"__proto__":{"raruzu_ventas":[],"polluted":1},"constructor":{"prototype":{"polluted":1}},'
  + '"prototype":{"polluted":1},"raruzu_perfil":{"__proto__":{"polluted":1},"nombre":"a"}}';
const PROTO_TEXTOS = '{"__proto__":"x","constructor":"y","prototype":"z",'
  + '"raruzu_perfil":"{\\"__proto__\\":{\\"polluted\\":1},\\"nombre\\":\\"a\\"}"}';

const protoAntes = Object.getOwnPropertyNames(Object.prototype).sort();
function prototipoIntacto() {
  expect(Object.getOwnPropertyNames(Object.prototype).sort()).toEqual(protoAntes);
  expect({}.polluted).toBeUndefined();
  expect(Object.getPrototypeOf({})).toBe(Object.prototype);
}

// Files that are not backups at all, refused by every path.
const NO_RESPALDO = [
  ['text that is not JSON', 'esto no es json'],
  ['an empty file', ''],
  ['NUL bytes', '\u0000\u0000'],
  ['JSON null', 'null'],
  ['a number', '5'],
  ['a text', '"raruzu_ventas"'],
  ['a list', '[{"data":{}}]'],
  ['a whole file nested 200,000 levels', HONDO],
];
const DATA_MALA = [['a list', '[]'], ['a number', '5'], ['a text', '"x"'], ['null', 'null']];

describe('record import check ("⬆️ Restaurar respaldo")', () => {
  it.each([
    ...NO_RESPALDO,
    ...DATA_MALA.map(([n, d]) => [`data as ${n}`, registros(d)]),
    ['sales as a number', registros('{"raruzu_ventas":5}')],
    ['sales as a record', registros('{"raruzu_ventas":{"0":{"id":1}}}')],
    ['sales as a text', registros('{"raruzu_ventas":"[]"}')],
    ['sales holding a number', registros('{"raruzu_ventas":[5]}')],
    ['products holding null', registros('{"raruzu_productos":[{"id":1},null]}')],
    ['products holding a list', registros('{"raruzu_productos":[[{"id":1}]]}')],
    ['the profile as a list', registros('{"raruzu_perfil":[]}')],
    ['the profile as a text', registros('{"raruzu_perfil":"x"}')],
    ['the rate as a text', registros('{"raruzu_bcv":"92"}')],
    ['the theme as a number', registros('{"raruzu_theme":5}')],
    ['products nested 200,000 levels', registros(`{"raruzu_productos":${HONDO}}`)],
    ['an unknown key nested 200,000 levels', registros(`{"raruzu_x":${HONDO}}`)],
    ['a good record beside a bad one', registros('{"raruzu_gastos":[],"raruzu_ventas":5}')],
  ])('refuses %s', (_, texto) => {
    const r = leerRespaldoRegistros(texto);
    expect(r === null || typeof r.error === 'string').toBe(true);
    prototipoIntacto();
  });

  it.each([
    ['members without the prefix only', registros('{"ventas":5,"otra_app":{"x":1}}'), []],
    ['prototype keys', registros(PROTO_DATA), [['raruzu_perfil', JSON.parse('{"__proto__":{"polluted":1},"nombre":"a"}')]]],
    ['the prefix alone, a NUL and a very long name', registros(JSON.stringify({ raruzu_: 'a', [NUL]: { a: 1 }, [LARGA]: 1 })),
      [['raruzu_', 'a'], [NUL, { a: 1 }], [LARGA, 1]]],
    ['markup in texts', registros(JSON.stringify({ raruzu_productos: [{ id: 1, name: MARCADO, variants: [{ talla: MARCADO }] }] })),
      [['raruzu_productos', [{ id: 1, name: MARCADO, variants: [{ talla: MARCADO }] }]]]],
    ['records nested as deep as allowed', registros(`{"raruzu_x":${hondo(PROFUNDIDAD_MAX)}}`),
      [['raruzu_x', JSON.parse(hondo(PROFUNDIDAD_MAX))]]],
  ])('stores %s as data', (_, texto, esperadas) => {
    const r = leerRespaldoRegistros(texto);
    expect(r.escrituras.map((e) => [e.key, e.valor])).toEqual(esperadas);
    prototipoIntacto();
  });

  it('takes a 30 MB file of real records as data, and refuses a 30 MB name and 30 MB of garbage', () => {
    const venta = { id: 1, ts: 1, total: 12.5, items: [{ name: 'Blusa (M · Rosa)', qty: 1, price: 12.5 }], pagos: null };
    const ventas = Array.from({ length: Math.ceil((30 * 1024 * 1024) / JSON.stringify(venta).length) }, (_, i) => ({ ...venta, id: i }));
    const r = leerRespaldoRegistros(registros(JSON.stringify({ raruzu_ventas: ventas })));
    expect(r.escrituras[0].valor).toHaveLength(ventas.length);
    // A text far longer than any screen shows is refused, naming where it is (it would stop Vender).
    const nombre = 'x'.repeat(30 * 1024 * 1024);
    expect(leerRespaldoRegistros(registros(JSON.stringify({ raruzu_perfil: { nombre } }))))
      .toEqual({ error: ERRORES.largo('registros', 'raruzu_perfil', undefined, 'nombre', 500) });
    expect(leerRespaldoRegistros(`{"app":"velk-tienda","data":{"raruzu_perfil":"${nombre}`)).toBeNull();
  }, 60_000); // a 30 MB file parsed twice: slow on a loaded machine, not a measure
});

describe('raw import check ("Restaurar desde archivo")', () => {
  it.each([
    ...NO_RESPALDO,
    ...DATA_MALA.map(([n, d]) => [`data as ${n}`, crudo(d)]),
    ...[['a number', '5'], ['a record', '{"a":1}'], ['a list', '["[]"]'], ['null', 'null'], ['true', 'true']]
      .map(([n, v]) => [`a member as ${n}`, crudo(`{"raruzu_ventas":${v}}`)]),
    ['sales stored as a number', crudo('{"raruzu_ventas":"5"}')],
    ['sales stored as null', crudo('{"raruzu_ventas":"null"}')],
    ['sales stored holding a text', crudo('{"raruzu_ventas":"[\\"x\\"]"}')],
    ['the profile stored as a list', crudo('{"raruzu_perfil":"[]"}')],
    ['products stored nested 200,000 levels', crudo(JSON.stringify({ raruzu_productos: HONDO }))],
    ['a text that is not JSON', crudo('{"raruzu_gastos":"roto{"}')],
  ])('refuses %s', (_, texto) => {
    expect(typeof leerRespaldoCrudo(texto).error).toBe('string');
    prototipoIntacto();
  });

  it.each([
    ['members without the prefix only', crudo('{"ventas":5,"otra":{"x":1}}'), []],
    ['prototype keys', crudo(PROTO_TEXTOS), [['raruzu_perfil', '{"__proto__":{"polluted":1},"nombre":"a"}']]],
    ['the prefix alone, a NUL and a very long name', crudo(JSON.stringify({ raruzu_: 'a', [NUL]: 'b', [LARGA]: 'c' })),
      [['raruzu_', 'a'], [NUL, 'b'], [LARGA, 'c']]],
    ['markup in texts', crudo(JSON.stringify({ raruzu_perfil: JSON.stringify({ nombre: MARCADO }) })),
      [['raruzu_perfil', JSON.stringify({ nombre: MARCADO })]]],
    ['an unknown key holding a deep text, never read', crudo(JSON.stringify({ raruzu_x: HONDO })), [['raruzu_x', HONDO]]],
    ['an automatic snapshot', snapshot('{"raruzu_ventas":"[]","raruzu_pin":"4826"}'),
      [['raruzu_ventas', '[]'], ['raruzu_pin', '4826']]],
  ])('stores %s as data', (_, texto, esperados) => {
    expect(leerRespaldoCrudo(texto)).toEqual({ pares: esperados });
    prototipoIntacto();
  });

  it('takes a 30 MB stored list of records as data, and refuses a 30 MB text in a record naming it', () => {
    const venta = JSON.stringify({ id: 1, ts: 1, total: 12.5, items: [{ name: 'Blusa (M · Rosa)', qty: 1, price: 12.5 }] });
    const t = `[${Array(Math.ceil((30 * 1024 * 1024) / venta.length)).fill(venta).join(',')}]`;
    expect(leerRespaldoCrudo(crudo(JSON.stringify({ raruzu_ventas: t }))).pares[0][1]).toBe(t);
    const largo = JSON.stringify({ nombre: 'x'.repeat(30 * 1024 * 1024) });
    expect(leerRespaldoCrudo(crudo(JSON.stringify({ raruzu_perfil: largo }))))
      .toEqual({ error: ERRORES.largo('crudo', 'raruzu_perfil', undefined, 'nombre', 500) });
  }, 60_000); // a 30 MB file parsed twice: slow on a loaded machine, not a measure
});

describe('what a catalogued record may hold', () => {
  it.each([
    ['raruzu_ventas', [], true], ['raruzu_ventas', [{}], true], ['raruzu_ventas', [{}, []], false],
    ['raruzu_perfil', {}, true], ['raruzu_perfil', null, false], ['raruzu_bcv', 36.5, true],
    ['raruzu_bcv', Number.NaN, false], ['raruzu_theme', 'light', true], ['raruzu_desconocida', 5, true],
    ['raruzu_desconocida', JSON.parse(hondo(PROFUNDIDAD_MAX + 1)), false],
  ])('%s holding %j: %s', (key, valor, ok) => {
    expect(registroValido(key, valor)).toBe(ok);
  });
});

// ---- Through the screens' own code, on jsdom's localStorage ----

const INICIAL = {
  raruzu_ventas: '[{"id":1,"total":10}]', raruzu_productos: '[{"id":7,"name":"Zapato"}]', raruzu_pin: 'pbkdf2$x',
  otra_app: 'x',
};
const todo = () => ({ ...localStorage });
const elegir = (testId, texto) => fireEvent.change(screen.getByTestId(testId),
  { target: { files: [new File([texto], 'r.json', { type: 'application/json' })] } });
// The card's line once it says `texto`, the file read meanwhile without moving the faked clock.
const lineaDeEstado = (texto) => hasta(() => expect(screen.getByRole('status').textContent).toBe(texto));

beforeEach(() => {
  localStorage.clear();
  for (const [k, t] of Object.entries(INICIAL)) localStorage.setItem(k, t);
  vi.useFakeTimers({ toFake: ['setTimeout'] });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  setEngine(localEngine);
  setHost(null);
  setBackupHooks(null);
});

// A representative file of each kind; the tables above cover the rest.
const REFUSED = ['not JSON', 'data as a list', 'sales as a number', 'nested 200,000 levels'];
// What each import says of each: a file that is no backup at all, or the key it holds damaged.
const mensajeDe = (formato, caso) => {
  const reg = formato === 'registros';
  // A list of lists nested 200,000 levels: its first record is not a product, and is named.
  if (caso === 'nested 200,000 levels') return ERRORES.registro(reg ? 'registros' : 'crudo', 'raruzu_productos', 0);
  if (caso !== 'sales as a number') return reg ? MSG.registrosInvalido : MSG.crudoInvalido;
  return reg ? ERRORES.registrosDanado('raruzu_ventas') : ERRORES.crudoDanado('raruzu_ventas');
};
const refusedFile = (formato, caso) => {
  const reg = formato === 'registros';
  return {
    'not JSON': '{"app":',
    'data as a list': reg ? registros('[]') : crudo('[]'),
    'sales as a number': reg ? registros('{"raruzu_ventas":5}') : crudo('{"raruzu_ventas":"5"}'),
    'nested 200,000 levels': reg ? registros(`{"raruzu_productos":${HONDO}}`) : crudo(JSON.stringify({ raruzu_productos: HONDO })),
  }[caso];
};

describe('"⬆️ Restaurar respaldo" with hostile files', () => {
  it.each(REFUSED)('refuses a file %s with its alert, asks nothing and writes nothing', async (caso) => {
    const alerta = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const pregunta = vi.spyOn(window, 'confirm');
    const alTerminar = vi.fn();
    const antes = todo();
    render(createElement(RespaldoDatos, { alTerminar }));
    elegir('respaldo-registros-archivo', refusedFile('registros', caso));
    await hasta(() => expect(alerta).toHaveBeenCalled());
    expect(alerta.mock.calls).toEqual([[mensajeDe('registros', caso)]]);
    expect(pregunta).not.toHaveBeenCalled();
    expect(alTerminar).not.toHaveBeenCalled();
    expect(todo()).toEqual(antes);
  });

  it('stores prototype keys, odd names and markup as data and changes nothing else', async () => {
    const alerta = vi.spyOn(window, 'alert').mockImplementation(() => {});
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const alTerminar = vi.fn();
    const antes = todo();
    const data = PROTO_DATA.replace(/}$/, `,${JSON.stringify({ raruzu_: MARCADO, [NUL]: 1 }).slice(1)}`);
    render(createElement(RespaldoDatos, { alTerminar }));
    elegir('respaldo-registros-archivo', registros(data));
    await hasta(() => expect(alTerminar).toHaveBeenCalled());
    expect(alerta.mock.calls).toEqual([[MSG.registrosHecho]]);
    expect(todo()).toEqual({ ...antes, raruzu_perfil: '{"__proto__":{"polluted":1},"nombre":"a"}',
      raruzu_: JSON.stringify(MARCADO), [NUL]: '1' });
    expect(store.get('raruzu_perfil').polluted).toBeUndefined();
    prototipoIntacto();
  });
});

describe('"Restaurar desde archivo" with hostile files', () => {
  it.each(REFUSED)('refuses a file %s with its message and writes nothing', async (caso) => {
    const alTerminar = vi.fn();
    const antes = todo();
    render(createElement(RespaldoCard, { alTerminar }));
    elegir('respaldo-crudo-archivo', refusedFile('crudo', caso));
    await lineaDeEstado(mensajeDe('crudo', caso));
    await act(() => vi.advanceTimersByTimeAsync(RECARGA_MS * 2));
    expect(alTerminar).not.toHaveBeenCalled();
    expect(todo()).toEqual(antes);
  });

  it('stores prototype keys, odd names and markup as data and changes nothing else', async () => {
    const alTerminar = vi.fn();
    const antes = todo();
    const data = PROTO_TEXTOS.replace(/}$/, `,${JSON.stringify({ raruzu_: MARCADO, [NUL]: 'b' }).slice(1)}`);
    render(createElement(RespaldoCard, { alTerminar }));
    elegir('respaldo-crudo-archivo', crudo(data));
    await lineaDeEstado(MSG.crudoHecho);
    await act(() => vi.advanceTimersByTimeAsync(RECARGA_MS));
    expect(alTerminar).toHaveBeenCalledTimes(1);
    expect(todo()).toEqual({ ...antes, raruzu_perfil: '{"__proto__":{"polluted":1},"nombre":"a"}', raruzu_: MARCADO,
      [NUL]: 'b' });
    prototipoIntacto();
  });
});

describe('automatic-copy restore with hostile copies', () => {
  function instalar(contenido) {
    const p = puenteFalso({ store: INICIAL, archivos: { 'velk-tienda-20250101-000000.json': contenido } });
    instalarPuente(p);
    setHost(p);
    return p;
  }

  it.each([
    ['not JSON', 'esto no es json {', NO_LEIDA],
    ['an empty file', '', NO_LEIDA],
    ...DATA_MALA.map(([n, d]) => [`data as ${n}`, snapshot(d), NO_LEIDA]),
    ['a whole file nested 200,000 levels', HONDO, NO_LEIDA],
    ['members that are not texts', snapshot('{"raruzu_ventas":5,"raruzu_perfil":{"a":1},"raruzu_gastos":["[]"]}'), NO_LEIDA],
    ['a cut list of sales', snapshot('{"raruzu_ventas":"[{\\"id\\":1},{\\"id"}'), ERRORES.copiaDanada('raruzu_ventas')],
  ])('a copy that is %s: refused with its message, nothing written, no reload', async (_, contenido, mensaje) => {
    vi.useRealTimers();
    const p = instalar(contenido);
    const recargar = vi.fn();
    expect(await restaurarCopia('velk-tienda-20250101-000000.json', { alTerminar: recargar })).toBe(mensaje);
    expect(recargar).not.toHaveBeenCalled();
    await store.flush();
    expect(p.de('store_import')).toEqual([]);
    expect(p.textos).toEqual(INICIAL);
    prototipoIntacto();
  });

  it.each([
    ['prototype keys', snapshot(PROTO_TEXTOS), { raruzu_perfil: '{"__proto__":{"polluted":1},"nombre":"a"}' }],
    ['odd names and markup', snapshot(JSON.stringify({ raruzu_: MARCADO, [NUL]: 'b', ventas: 'x' })),
      { raruzu_: MARCADO, [NUL]: 'b' }],
  ])('a copy with %s: only its "raruzu_" texts are written', async (_, contenido, escritos) => {
    vi.useRealTimers();
    const p = instalar(contenido);
    const recargar = vi.fn();
    expect(await restaurarCopia('velk-tienda-20250101-000000.json', { alTerminar: recargar })).toBeNull();
    await store.flush();
    expect(p.textos).toEqual({ ...INICIAL, ...escritos });
    prototipoIntacto();
  });
});
