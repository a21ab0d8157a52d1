// The contract between the host and the page, checked from the page's side. The host writes its
// declaration (host/tests/fixtures/host_contract.json: its commands with their arguments, the keys
// it keeps as lists, its write operations with their fields, the kinds of error it names);
// these functions say where what the page has differs from it, and read the table of command
// cases (host/tests/fixtures/command_cases.json) that the host and the test bridge both answer.
import { TIPOS } from '../host/cliente.js';

/** The kind of error an answer of the bridge was, as the host names it ('refused', …); null when it names none. */
export function tipoDeError(e) {
  return e && typeof e.tipo === 'string' ? e.tipo : null;
}

/** The host's fields ([{ name, kind, optional }]) as name → { kind, optional }. */
const delHost = (lista) => Object.fromEntries(lista.map((a) => [a.name, { kind: a.kind, optional: a.optional }]));

/** The page's fields ({ name: kind, 'optional?': kind }) the same way. */
const deLaPagina = (campos) => Object.fromEntries(Object.entries(campos).map(([clave, kind]) => (
  clave.endsWith('?') ? [clave.slice(0, -1), { kind, optional: true }] : [clave, { kind, optional: false }])));

const comoCampo = (c) => `${c.optional ? 'an optional' : c.kind === 'object' ? 'an' : 'a'} ${c.kind}`;

/** Where two lists of names differ: what only the host has, and what only the page has. */
function nombres(lugar, delHostN, deLaPaginaN, quien) {
  const h = new Set(delHostN);
  const p = new Set(deLaPaginaN);
  return [
    ...[...h].filter((n) => !p.has(n)).map((n) => `${lugar} "${n}": the host has it; ${quien} does not`),
    ...[...p].filter((n) => !h.has(n)).map((n) => `${lugar} "${n}": ${quien} has it; the host does not`),
  ];
}

/** Where the fields of one command or operation differ between the host and the page. */
function campos(lugar, host, pagina, quien) {
  const h = delHost(host);
  const p = deLaPagina(pagina);
  const out = nombres(`${lugar}, field`, Object.keys(h), Object.keys(p), quien);
  for (const n of Object.keys(h)) {
    if (!p[n]) continue;
    if (h[n].kind !== p[n].kind || h[n].optional !== p[n].optional) {
      out.push(`${lugar}, field "${n}": the host takes ${comoCampo(h[n])}; ${quien} ${comoCampo(p[n])}`);
    }
  }
  return out;
}

/** Where the write operations the engine sent differ from the host's declaration of them. */
function enviadas(operaciones, ops) {
  const out = nombres('write operation', Object.keys(operaciones), [...new Set(ops.map((o) => o.op))],
    'the host engine (motorHost.js) sending it');
  for (const o of ops) {
    const declarada = operaciones[o.op];
    if (!declarada) continue;
    const h = delHost(declarada);
    for (const [n, v] of Object.entries(o)) {
      if (n === 'op' || v === undefined) continue;
      if (!h[n]) out.push(`write operation "${o.op}", field "${n}": the host engine sends it; the host does not take it`);
      else if (!TIPOS[h[n].kind](v)) out.push(`write operation "${o.op}", field "${n}": the host takes a ${h[n].kind}; the host engine sends ${JSON.stringify(v)}`);
    }
    for (const [n, c] of Object.entries(h)) {
      if (!c.optional && o[n] === undefined) out.push(`write operation "${o.op}", field "${n}": the host needs it; the host engine sent the operation without it`);
    }
  }
  return [...new Set(out)];
}

/**
 * Every difference between the host's declaration and the page, each said in one line; none when
 * they agree. `pagina`: { comandos (the client's COMANDOS), listas, prefijo, fallos (FALLOS),
 * caja: { escribe, ocultas } (CAJA_ESCRIBE, OCULTAS_A_LA_CAJA), enviadas (the write operations
 * the host engine sent), falso: { comandos, operaciones, delDueno } (what the test bridge
 * answers and applies, and refuses without the owner's session) }.
 */
export function diferenciasDelContrato(declaracion, pagina) {
  const out = [];
  const hostComandos = declaracion.commands;
  const cliente = "the page's client (COMANDOS)";
  out.push(...nombres('command', Object.keys(hostComandos), Object.keys(pagina.comandos), cliente));
  for (const [nombre, c] of Object.entries(hostComandos)) {
    if (pagina.comandos[nombre]) out.push(...campos(`command "${nombre}"`, c.args, pagina.comandos[nombre], cliente));
  }
  out.push(...nombres('command', Object.keys(hostComandos), pagina.falso.comandos, 'the test bridge (puenteFalso.js)'));

  const { key_prefix: prefijo, list_keys: listas, write_ops: operaciones } = declaracion.store;
  if (prefijo !== pagina.prefijo) out.push(`key prefix: the host's is "${prefijo}"; the page's "${pagina.prefijo}"`);
  out.push(...nombres('list key', listas, pagina.listas, "the page's client (LISTAS)"));

  const falso = 'the test bridge (OPERACIONES)';
  out.push(...nombres('write operation', Object.keys(operaciones), Object.keys(pagina.falso.operaciones), falso));
  for (const [nombre, c] of Object.entries(operaciones)) {
    if (pagina.falso.operaciones[nombre]) out.push(...campos(`write operation "${nombre}"`, c, pagina.falso.operaciones[nombre], falso));
  }
  out.push(...enviadas(operaciones, pagina.enviadas));

  // What a page without the owner's session may do: the commands refused to it, how it may
  // change each key, and the keys withheld from its load.
  const delDueno = Object.entries(hostComandos).filter(([, c]) => c.access === 'owner').map(([n]) => n);
  out.push(...nombres('owner-only command', delDueno, pagina.falso.delDueno, 'the test bridge (DEL_DUENO)'));
  const caja = declaracion.store.cashier;
  const enCaja = "the page's client (CAJA_ESCRIBE)";
  out.push(...nombres("cashier's key", Object.keys(caja.writes), Object.keys(pagina.caja.escribe), enCaja));
  for (const [k, como] of Object.entries(caja.writes)) {
    const suyo = pagina.caja.escribe[k];
    if (suyo !== undefined && suyo !== como) out.push(`cashier's key "${k}": the host allows "${como}"; ${enCaja} "${suyo}"`);
  }
  out.push(...nombres('key withheld from the cashier', caja.withheld, pagina.caja.ocultas, "the page's client (OCULTAS_A_LA_CAJA)"));

  // The kinds the host names in its refusals, and those the page's client tells apart.
  out.push(...nombres('error', Object.keys(declaracion.errors), Object.values(pagina.fallos), "the page's client (FALLOS)"));
  return out;
}

/**
 * Where `valor` departs from `forma` (see command_cases.json: "$kind" for any value of that kind,
 * objects with exactly the members named, lists with exactly the items, anything else itself);
 * null when it has that shape.
 */
export function desvioDeForma(forma, valor, donde = 'the answer') {
  const fuera = () => `${donde} is ${JSON.stringify(valor)}, not ${JSON.stringify(forma)}`;
  if (typeof forma === 'string' && forma.startsWith('$')) {
    const tipo = TIPOS[forma.slice(1)];
    return tipo && tipo(valor) ? null : fuera();
  }
  if (Array.isArray(forma)) {
    if (!Array.isArray(valor) || valor.length !== forma.length) return fuera();
    for (let i = 0; i < forma.length; i++) {
      const d = desvioDeForma(forma[i], valor[i], `${donde}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  if (forma !== null && typeof forma === 'object') {
    if (!TIPOS.object(valor) || Object.keys(valor).length !== Object.keys(forma).length) return fuera();
    for (const [n, f] of Object.entries(forma)) {
      if (!(n in valor)) return fuera();
      const d = desvioDeForma(f, valor[n], `${donde}.${n}`);
      if (d) return d;
    }
    return null;
  }
  return forma === valor ? null : fuera();
}

/** The arguments of a case with "$version:KEY" put as KEY's version in `cargado` (store_load's answer). */
export function conVersiones(args, cargado, { anterior = null, formas = null } = {}) {
  const otra = (a) => conVersiones(a, cargado, { anterior, formas });
  if (typeof args === 'string' && args.startsWith('$version:')) {
    const c = cargado.claves.find((x) => x.k === args.slice('$version:'.length));
    return c ? c.v : 0;
  }
  // The id of the last answer that had one, and the document's declaration of imports.
  if (args === '$id') return anterior && anterior.id;
  if (args === '$formas') return formas;
  if (Array.isArray(args)) return args.map(otra);
  if (args !== null && typeof args === 'object') {
    return Object.fromEntries(Object.entries(args).map(([n, a]) => [n, otra(a)]));
  }
  return args;
}
