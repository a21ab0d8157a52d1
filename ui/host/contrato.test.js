import { describe, test, expect, beforeAll, vi } from 'vitest';
import declaracion from '../../host/tests/fixtures/host_contract.json';
import { CAJA_ESCRIBE, COMANDOS, FALLOS, LISTAS, OCULTAS_A_LA_CAJA } from './cliente.js';
import { store, VELK_PREFIX } from '../store/store.js';
import { K } from '../store/keys.js';
import { cargarResto } from '../shell/arranque.js';
import { alFrente, reemplazarEn } from '../model/listas.js';
import { DEL_DUENO, OPERACIONES, instalarPuente, puenteFalso } from '../test-support/puenteFalso.js';
import { diferenciasDelContrato } from '../test-support/contrato.js';

/**
 * The write operations the host engine sends: the store started on the test bridge and changed
 * in every way the screens change it (a text set and removed, a list the host does not hold yet,
 * a sale at the front, a product replaced, and moments for lists stored without them).
 */
async function operacionesDelMotor() {
  const p = instalarPuente(puenteFalso({
    store: { [K.ventas]: '[{"id":1,"ts":1}]', [K.productos]: '[{"id":1},{"id":2}]', [K.bcv]: '36.5', [K.theme]: '"dark"' },
    duenoDentro: true,
  }));
  store.set(K.bcv, 40);
  store.del(K.theme);
  store.set(K.gastos, [{ id: 1, ts: 5 }]);
  store.cambiar(K.ventas, store.get(K.ventas), alFrente([{ id: 2, ts: 2 }]));
  store.cambiar(K.productos, store.get(K.productos), reemplazarEn(1, { id: 2, s: 0 }));
  await store.flush();
  cargarResto();
  await vi.waitFor(async () => {
    await store.flush();
    expect(p.de('store_write').flatMap((w) => w.ops).some((o) => o.op === 'hints')).toBe(true);
  });
  return p.de('store_write').flatMap((w) => w.ops);
}

let pagina;
beforeAll(async () => {
  pagina = {
    comandos: COMANDOS,
    listas: [...LISTAS],
    prefijo: VELK_PREFIX,
    fallos: FALLOS,
    caja: { escribe: CAJA_ESCRIBE, ocultas: OCULTAS_A_LA_CAJA },
    enviadas: await operacionesDelMotor(),
    falso: {
      comandos: puenteFalso().comandos,
      operaciones: Object.fromEntries(Object.entries(OPERACIONES).map(([n, o]) => [n, o.campos])),
      delDueno: DEL_DUENO,
    },
  };
});

const copia = () => JSON.parse(JSON.stringify(declaracion));
const argumento = (d, comando, nombre) => d.commands[comando].args.find((a) => a.name === nombre);

describe("the page keeps the host's contract", () => {
  test("the client, the host engine and the test bridge match the host's declaration", () => {
    expect(diferenciasDelContrato(declaracion, pagina)).toEqual([]);
  });

  // Each case changes a copy of the declaration, as a change made on one side only would.
  test.each([
    ['a command only the host has', (d) => { d.commands.store_vacuum = { lane: 'store', access: 'holder', args: [] }; },
      ['command "store_vacuum": the host has it; the page\'s client (COMANDOS) does not',
        'command "store_vacuum": the host has it; the test bridge (puenteFalso.js) does not']],
    ['a command only the page has', (d) => { delete d.commands.host_info; },
      ['command "host_info": the page\'s client (COMANDOS) has it; the host does not']],
    ['an argument of another kind', (d) => { argumento(d, 'store_rows', 'from').kind = 'number'; },
      ['command "store_rows", field "from": the host takes a number; the page\'s client (COMANDOS) a count']],
    ['an argument only the host takes', (d) => { d.commands.backup_read.args.push({ name: 'carpeta', kind: 'text', optional: false }); },
      ['command "backup_read", field "carpeta": the host has it']],
    ['an argument optional on one side only', (d) => { argumento(d, 'store_load', 'parciales').optional = false; },
      ['command "store_load", field "parciales": the host takes an object; the page\'s client (COMANDOS) an optional object']],
    ['a list key only the host keeps', (d) => { d.store.list_keys.push('raruzu_tallas'); },
      ['list key "raruzu_tallas": the host has it']],
    ['a list key only the page keeps', (d) => { d.store.list_keys = d.store.list_keys.filter((k) => k !== K.cierres); },
      ['list key "raruzu_cierres": the page\'s client (LISTAS) has it; the host does not']],
    ['a write operation only the host has', (d) => { d.store.write_ops.move = [{ name: 'key', kind: 'text', optional: false }]; },
      ['write operation "move": the host has it; the test bridge (OPERACIONES) does not',
        'write operation "move": the host has it; the host engine (motorHost.js) sending it does not']],
    ['a write operation only the page sends', (d) => { delete d.store.write_ops.hints; },
      ['write operation "hints": the test bridge (OPERACIONES) has it; the host does not',
        'write operation "hints": the host engine (motorHost.js) sending it has it; the host does not']],
    ['a field of a write operation only the host has', (d) => { d.store.write_ops.splice.push({ name: 'id', kind: 'text', optional: false }); },
      ['write operation "splice", field "id": the host has it; the test bridge (OPERACIONES) does not',
        'write operation "splice", field "id": the host needs it; the host engine sent the operation without it']],
    ['a field of a write operation of another kind', (d) => { d.store.write_ops.put.find((f) => f.name === 'at').kind = 'count'; },
      ['write operation "put", field "at": the host takes a count; the host engine sends [1]']],
    ['a kind of refusal only the host names', (d) => { d.errors.no_paper = 507; },
      ['error "no_paper": the host has it; the page\'s client (FALLOS) does not']],
    ['a kind of refusal the host no longer names', (d) => { delete d.errors.no_session; },
      ['error "no_session": the page\'s client (FALLOS) has it; the host does not']],
    ['a command the host keeps for the owner and the test bridge does not', (d) => { d.commands.host_info.access = 'owner'; },
      ['owner-only command "host_info": the host has it; the test bridge (DEL_DUENO) does not']],
    ['a command the test bridge keeps for the owner and the host does not', (d) => { d.commands.backup_read.access = 'holder'; },
      ['owner-only command "backup_read": the test bridge (DEL_DUENO) has it; the host does not']],
    ['a key the host withholds from the cashier and the page does not know', (d) => { d.store.cashier.withheld.push('raruzu_perfil'); },
      ['key withheld from the cashier "raruzu_perfil": the host has it']],
    ['another way the cashier may change a key', (d) => { d.store.cashier.writes.raruzu_ventas = 'any'; },
      ['cashier\'s key "raruzu_ventas": the host allows "any"; the page\'s client (CAJA_ESCRIBE) "front"']],
  ])('the check names %s', (_, cambiar, esperadas) => {
    const d = copia();
    cambiar(d);
    const diferencias = diferenciasDelContrato(d, pagina);
    for (const e of esperadas) expect(diferencias).toContainEqual(expect.stringContaining(e));
  });
});
