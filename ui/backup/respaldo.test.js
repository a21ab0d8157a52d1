import { describe, it, expect } from 'vitest';
import {
  RESPALDO_KEYS, nombreRespaldo, respaldoRegistros, textoRegistros, respaldoCrudo,
  textoCrudo, leerRespaldoRegistros, leerRespaldoCrudo, preguntaRestaurar, MSG, ERRORES, MAX_REGISTROS,
  textosDeEscrituras,
  mensajeRechazo,
} from './respaldo.js';

const NOW = Date.UTC(2025, 11, 6, 18, 45, 12, 345);
const PIN_HASH = 'pbkdf2$AAAA$BBBB';

// A small store: catalogued keys, one corrupt, one holding null, a foreign key, the hashed PIN.
const guardado = new Map([
  ['raruzu_theme', '"light"'],
  ['otra_app', '{"x":1}'],
  ['raruzu_ventas', '[{"id":5,"total":10}]'],
  ['raruzu_gastos', '{no es json'],
  ['raruzu_pin', PIN_HASH],
  ['raruzu_cierres', 'null'],
  ['raruzu_perfil', '{"nombre":"<b>Tienda</b>"}'],
  ['raruzu_bcv', '36.5'],
  ['raruzu_extra', 'texto libre'],
  ['raruzu_impresora', '{"nombre":"POS-58 (Caja)","rollo":58}'],
]);
const leer = (k) => (guardado.has(k) ? guardado.get(k) : null);

describe('file names', () => {
  it.each([
    [NOW, 'VELK-tienda-respaldo-2025-12-06.json'],
    // 22:30 in Caracas (UTC−4) is already the next day in UTC: the name carries the UTC date.
    [Date.UTC(2025, 11, 7, 2, 30), 'VELK-tienda-respaldo-2025-12-07.json'],
  ])('an export at %s is named %s', (now, nombre) => {
    expect(nombreRespaldo(respaldoRegistros(leer, now).fecha)).toBe(nombre);
    expect(nombreRespaldo(respaldoCrudo({}, now).fecha)).toBe(nombre);
  });
});

describe('record export', () => {
  it('holds decoded values in catalogue order, leaves out absent, unreadable and null keys, and the PIN as its text last', () => {
    const doc = respaldoRegistros(leer, NOW);
    expect(Object.keys(doc)).toEqual(['app', 'v', 'fecha', 'data']);
    expect(doc).toMatchObject({ app: 'velk-tienda', v: 1, fecha: '2025-12-06T18:45:12.345Z' });
    expect(doc.data).toEqual({ raruzu_perfil: { nombre: '<b>Tienda</b>' }, raruzu_ventas: [{ id: 5, total: 10 }],
      raruzu_bcv: 36.5, raruzu_theme: 'light', raruzu_impresora: { nombre: 'POS-58 (Caja)', rollo: 58 }, raruzu_pin: PIN_HASH });
    expect(Object.keys(doc.data)).toEqual(['raruzu_perfil', 'raruzu_ventas', 'raruzu_bcv', 'raruzu_theme', 'raruzu_impresora',
      'raruzu_pin']);
  });

  it('keeps a plain stored PIN as text, not as a number', () => {
    expect(respaldoRegistros((k) => (k === 'raruzu_pin' ? '2580' : null), NOW).data).toEqual({ raruzu_pin: '2580' });
  });

  it('has no PIN member when none is stored', () => {
    expect(respaldoRegistros(() => null, NOW).data).toEqual({});
  });

  it('is indented by one space per level', () => {
    const t = textoRegistros(respaldoRegistros(leer, NOW));
    expect(t.split('\n')[1]).toBe(' "app": "velk-tienda",');
    expect(JSON.parse(t)).toEqual(respaldoRegistros(leer, NOW));
  });

  it('lists fourteen keys, the receipt printer among the settings, the PIN last', () => {
    expect(RESPALDO_KEYS).toHaveLength(14);
    expect(RESPALDO_KEYS.slice(-3)).toEqual(['raruzu_theme', 'raruzu_impresora', 'raruzu_pin']);
  });
});

describe('raw export', () => {
  it('holds every "raruzu_" text exactly, in storage order, indented by two spaces', () => {
    const doc = respaldoCrudo(Object.fromEntries(guardado), NOW);
    expect(Object.keys(doc)).toEqual(['app', 'fecha', 'data']);
    expect(doc.app).toBe('VELK Raruzu');
    expect(Object.entries(doc.data)).toEqual([...guardado].filter(([k]) => k.startsWith('raruzu_')));
    expect(textoCrudo(doc).split('\n')[1]).toBe('  "app": "VELK Raruzu",');
  });
});

describe('record import check', () => {
  const crudo = textoCrudo(respaldoCrudo(Object.fromEntries(guardado), NOW));
  it.each([
    ['text that is not JSON', 'no soy json'],
    ['an empty file', ''],
    ['JSON null', 'null'],
    ['a list', '[1,2]'],
    ['another app', '{"app":"otra","v":1,"data":{}}'],
    ['a raw export', crudo],
    ['no data', '{"app":"velk-tienda","v":1}'],
    ['data null', '{"app":"velk-tienda","data":null}'],
    ['data a list', '{"app":"velk-tienda","data":[{"raruzu_ventas":[]}]}'],
    ['data a text', '{"app":"velk-tienda","data":"raruzu_ventas"}'],
  ])('refuses %s', (_, texto) => {
    expect(leerRespaldoRegistros(texto)).toBeNull();
  });

  it('writes "raruzu_" members in file order, the PIN as text, and skips nulls and foreign members', () => {
    const texto = JSON.stringify({ app: 'velk-tienda', v: 1, fecha: 'f', data: {
      raruzu_ventas: [{ id: 1 }], velk_otro: 1, otra: 'x', raruzu_cierres: null, raruzu_nuevo: 'hola',
      raruzu_pin: '2580', raruzu_theme: 'dark',
    } });
    expect(leerRespaldoRegistros(texto)).toEqual({ fecha: 'f', escrituras: [
      { key: 'raruzu_ventas', valor: [{ id: 1 }], comoTexto: false },
      { key: 'raruzu_nuevo', valor: 'hola', comoTexto: false },
      { key: 'raruzu_pin', valor: '2580', comoTexto: true },
      { key: 'raruzu_theme', valor: 'dark', comoTexto: false },
    ] });
  });

  it.each([[1234], [{ h: 1 }], [['2580']]])('leaves a PIN that is not a text (%j) untouched', (pin) => {
    const texto = JSON.stringify({ app: 'velk-tienda', data: { raruzu_pin: pin } });
    expect(leerRespaldoRegistros(texto).escrituras).toEqual([]);
  });

  it('gives back what was exported, as the texts an import stores', () => {
    const doc = respaldoRegistros(leer, NOW);
    const { escrituras } = leerRespaldoRegistros(textoRegistros(doc));
    expect(Object.fromEntries(escrituras.map((e) => [e.key, e.valor]))).toEqual(doc.data);
    expect(textosDeEscrituras(escrituras)).toEqual({ raruzu_perfil: '{"nombre":"<b>Tienda</b>"}',
      raruzu_ventas: '[{"id":5,"total":10}]', raruzu_bcv: '36.5', raruzu_theme: '"light"',
      raruzu_impresora: '{"nombre":"POS-58 (Caja)","rollo":58}', raruzu_pin: PIN_HASH });
  });

  it.each([
    ['raruzu_ventas', { id: 1 }],
    ['raruzu_impresora', 'POS-58'],
  ])('refuses records of the wrong kind, naming the key (%s)', (key, valor) => {
    const texto = JSON.stringify({ app: 'velk-tienda', data: { raruzu_theme: 'dark', [key]: valor } });
    expect(leerRespaldoRegistros(texto)).toEqual({ error: ERRORES.registrosDanado(key) });
  });
});

describe('raw import check', () => {
  const registros = textoRegistros(respaldoRegistros(leer, NOW));
  it.each([
    ['text that is not JSON', '{"data":'],
    ['JSON null', 'null'],
    ['no data', '{"app":"VELK Raruzu"}'],
    ['data null', '{"data":null}'],
    ['data a list', '{"data":["raruzu_x"]}'],
    ['data a text', '{"data":"raruzu_ventas"}'],
    ['a record export (its records are not texts)', registros],
    ['one "raruzu_" member a number', '{"data":{"raruzu_theme":"\\"dark\\"","raruzu_bcv":36.5}}'],
    ['one "raruzu_" member null', '{"data":{"raruzu_bcv":null}}'],
  ])('refuses %s', (_, texto) => {
    expect(leerRespaldoCrudo(texto)).toEqual({ error: MSG.crudoInvalido });
  });

  it('accepts a raw export and gives its texts back exactly, foreign keys and the PIN included', () => {
    const sano = new Map([...guardado].filter(([k]) => k !== 'raruzu_cierres' && k !== 'raruzu_gastos'));
    const entradas = [...sano].filter(([k]) => k.startsWith('raruzu_'));
    expect(leerRespaldoCrudo(textoCrudo(respaldoCrudo(Object.fromEntries(sano), NOW)))).toEqual({ pares: entradas });
  });

  // A damaged text would replace good data with nothing: the whole file is refused, naming it.
  it.each([
    ['an unreadable text', 'raruzu_gastos', '{no es json'],
    ['closings stored as null', 'raruzu_cierres', 'null'],
    ['a cut list of sales', 'raruzu_ventas', '[{"id":1,"total":10},{"id":2,"to'],
  ])('refuses a raw export with %s and names the key', (_, key, texto) => {
    const doc = respaldoCrudo({ raruzu_theme: '"dark"', [key]: texto }, NOW);
    const r = leerRespaldoCrudo(textoCrudo(doc));
    expect(r).toEqual({ error: ERRORES.crudoDanado(key) });
    expect(r.error).toContain(`"${key}"`);
    expect(r.error).toContain('No se cambió nada');
  });

  // A record of the wrong shape is named, with the field that is wrong in it.
  it.each([
    ['a product list holding a number', '[1]', 0, undefined],
    ['a product without variants', '[{"id":1,"name":"Blusa","variants":[{"talla":"M","stock":1}]},{"id":2,"name":"Falda"}]', 1, 'variants'],
    ['a price that is a text', '[{"id":1,"name":"Blusa","price":"abc","variants":[{"talla":"M"}]}]', 0, 'price'],
  ])('refuses a raw export with %s, naming the record', (_, texto, i, campo) => {
    const r = leerRespaldoCrudo(textoCrudo(respaldoCrudo({ raruzu_productos: texto }, NOW)));
    expect(r).toEqual({ error: ERRORES.registro('crudo', 'raruzu_productos', i, campo) });
    expect(r.error).toContain(`el registro ${i + 1} del inventario ("raruzu_productos") no es válido`);
  });

  it('accepts an automatic snapshot file and ignores members without the prefix, whatever they hold', () => {
    const snap = JSON.stringify({ app: 'raruzu', ver: 1, ts: NOW, data: {
      raruzu_ventas: '[{"id":1,"total":9}]', raruzu_pin: PIN_HASH, otra: { x: 1 }, raruzu_theme: '"dark"',
    } });
    expect(leerRespaldoCrudo(snap)).toEqual({ pares: [
      ['raruzu_ventas', '[{"id":1,"total":9}]'], ['raruzu_pin', PIN_HASH], ['raruzu_theme', '"dark"'],
    ] });
  });
});

describe('limits of both imports', () => {
  const muchos = (n) => Array.from({ length: n }, (_, i) => ({ id: i, name: 'P', variants: [{ talla: 'M', stock: 1 }] }));
  it('refuses more products than a store may have, before anything is written, in both formats', () => {
    const n = MAX_REGISTROS.raruzu_productos + 1;
    const crudo = textoCrudo(respaldoCrudo({ raruzu_productos: JSON.stringify(muchos(n)) }, NOW));
    expect(leerRespaldoCrudo(crudo)).toEqual({ error: ERRORES.demasiados('raruzu_productos', n) });
    const registros = JSON.stringify({ app: 'velk-tienda', data: { raruzu_productos: muchos(n) } });
    expect(leerRespaldoRegistros(registros)).toEqual({ error: ERRORES.demasiados('raruzu_productos', n) });
    expect(ERRORES.demasiados('raruzu_productos', n)).toBe(
      'Ese archivo es demasiado grande para VELK: el inventario trae 50.001 registros (el máximo es 50.000). No se cambió nada.');
  });
  it('takes exactly the most a store may have', () => {
    const registros = JSON.stringify({ app: 'velk-tienda', data: { raruzu_productos: muchos(MAX_REGISTROS.raruzu_productos) } });
    expect(leerRespaldoRegistros(registros).escrituras).toHaveLength(1);
  });
});

describe('record import question', () => {
  it.each([
    [new Date(2025, 11, 6, 12).toISOString(), '6/12/2025'],
    [new Date(2025, 2, 5, 9).toISOString(), '5/3/2025'],
    ['no es fecha', '(fecha desconocida)'],
    [undefined, '(fecha desconocida)'],
    [{ y: 1 }, '(fecha desconocida)'],
  ])('a file of %j is asked about as %s', (fecha, dia) => {
    expect(preguntaRestaurar(fecha)).toBe(`Esto reemplaza los datos actuales por los del respaldo del ${dia}. ¿Continuar?`);
  });
});

describe('what a refused file is told as', () => {
  it.each([
    [{ motivo: 'comprimido', max: 64 * 1048576 }, 'copia',
      'Ese archivo comprimido crece mucho más que una copia de VELK (pasó de 64 MB al abrirlo): no es una copia sana. No se cambió nada.'],
    [{ motivo: 'grande', n: 310 * 1048576 }, 'crudo', 'Ese archivo es demasiado grande para VELK (310 MB; el máximo es 300 MB). No se cambió nada.'],
    [{ motivo: 'formato' }, 'copia', 'No se pudo leer la copia'],
    [{ motivo: 'repetido', clave: 'raruzu_ventas', registro: 1, campo: 'id' }, 'crudo',
      'Ese archivo no parece un respaldo de VELK Raruzu: el registro 2 de las ventas ("raruzu_ventas") repite el número de otro. No se cambió nada.'],
  ])('%o', (r, tipo, texto) => {
    expect(mensajeRechazo(r, tipo)).toBe(texto);
  });
});
