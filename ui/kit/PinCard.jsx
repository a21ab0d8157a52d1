// The owner PIN card (create and entry mode) and the PIN change form.
import { useEffect, useId, useRef, useState } from 'react';
import { Card, inp, lab, btnPri, OK, ERR, GOLD, INK } from './ui.jsx';
import { Icon } from './Icon.jsx';
import { PIN_INICIAL, MSG, MSG_ESPERA, soloDigitos, revisarPinNuevo, mensajePinNuevo, relojEspera } from '../model/pin.js';

const TXT = {
  titulo: 'Zona protegida',
  sub: 'Esta sección es solo para el dueño o encargado. Ingresa el PIN.',
  boton: 'Entrar',
  crearTitulo: 'Crea tu clave de dueño',
  crearNota: 'Antes de entrar, crea una clave para proteger tus datos (ventas, clientes, balance).',
  crearNoUses: `No uses ${PIN_INICIAL}: es la clave inicial y cualquiera la conoce.`,
  nueva: 'Nueva clave (4 a 6 números)',
  repite: 'Repite la clave',
  crearBoton: 'Crear clave y entrar',
  cambiarNueva: 'Nueva clave',
  cambiarNuevaPh: '4 a 6 números',
  cambiarRepetir: 'Repetir clave',
  cambiarRepetirPh: 'repite la clave',
  cambiarActual: 'Clave actual',
  cambiarActualPh: 'la que usas hoy',
  guardar: 'Guardar clave',
  noSePudo: 'No se pudo comprobar la clave. Intenta de nuevo.',
  noSeGuardo: 'No se pudo guardar la clave. Intenta de nuevo.',
};

const pinInput = { ...inp, textAlign: 'center', letterSpacing: 6, fontSize: 20, fontWeight: 700 };

/** What `onUnlock` answered, awaited; false when it failed. */
async function abrir(onUnlock) {
  try {
    return await onUnlock();
  } catch {
    return false;
  }
}
const msgStyle = (color) => ({ color, fontSize: 13, fontWeight: 600, marginTop: 10, minHeight: 18 });

function Candado() {
  return (
    <div style={{ width: 52, height: 52, borderRadius: 16, background: GOLD, color: INK, margin: '0 auto 14px',
      display: 'flex', alignItems: 'center', justifyContent: 'center' }}>
      <Icon name="lock" size={24} style={{ top: 0 }} />
    </div>
  );
}

const cardStyle = { padding: '26px 24px', textAlign: 'center', animation: 'fadeUp .3s ease' };
const tituloStyle = { fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 20, margin: '0 0 6px' };
const subStyle = { color: 'var(--text3)', fontSize: 13.5, margin: '0 0 16px', lineHeight: 1.45 };

/**
 * The card of the owner's gate. `motor` keeps the PIN (the host's, or the page's own without a
 * host): estado() → { inicial, espera }, comprobar(pin) and cambiar(pin, actual?) → { ok, espera }.
 * With `crear`, the card asks for a new PIN first while the initial one is in force. `ahora` is
 * the clock (tests pass their own). `onUnlock` runs once the PIN was right; when it answers false
 * (or a promise of false: what the PIN opens did not open) the card stays, saying so.
 */
export function PinCard({ motor, onUnlock, crear = false, titulo = TXT.titulo, sub = TXT.sub, boton = TXT.boton,
  ahora = Date.now }) {
  const [estado, setEstado] = useState(null);
  useEffect(() => {
    let vivo = true;
    // Without an answer the entry card is shown: nothing opens without the PIN.
    Promise.resolve().then(() => motor.estado()).then(
      (e) => { if (vivo) setEstado({ inicial: !!(e && e.inicial), espera: Number(e && e.espera) || 0 }); },
      () => { if (vivo) setEstado({ inicial: false, espera: 0 }); });
    return () => { vivo = false; };
  }, [motor]);
  if (estado === null) return <Card style={cardStyle}><Candado /></Card>;
  if (estado.inicial && crear) return <CrearPin motor={motor} onUnlock={onUnlock} />;
  return <EntrarPin motor={motor} onUnlock={onUnlock} titulo={titulo} sub={sub} boton={boton}
    esperaInicial={estado.espera} ahora={ahora} />;
}

/** The wait still due after wrong entries, as the keeper said it, counted down every quarter second. */
function useEspera(esperaInicial, ahora) {
  const [hasta, setHasta] = useState(() => ahora() + esperaInicial);
  const [now, setNow] = useState(ahora);
  const restante = Math.max(0, hasta - now);
  useEffect(() => {
    if (restante <= 0) return undefined;
    const t = setInterval(() => setNow(ahora()), 250);
    return () => clearInterval(t);
  }, [restante > 0]); // eslint-disable-line react-hooks/exhaustive-deps
  const esperar = (ms) => {
    const t = ahora();
    setHasta(t + (Number(ms) || 0));
    setNow(t);
  };
  return { restante, esperar };
}

function EntrarPin({ motor, onUnlock, titulo, sub, boton, esperaInicial, ahora }) {
  const [valor, setValor] = useState('');
  const [error, setError] = useState('');
  const [ocupado, setOcupado] = useState(false);
  const espera = useEspera(esperaInicial, ahora);
  const bloqueado = espera.restante > 0;
  const ref = useRef(null);
  useEffect(() => { if (!bloqueado) ref.current?.focus(); }, [bloqueado]);

  async function enviar() {
    if (ocupado || bloqueado) return;
    setOcupado(true);
    let r;
    try {
      r = await motor.comprobar(valor);
    } catch {
      r = null;
    }
    if (r && r.ok) {
      setError('');
      if ((await abrir(onUnlock)) !== false) return;
      r = null;
    }
    setOcupado(false);
    setError(r ? MSG.incorrecto : TXT.noSePudo);
    if (r) espera.esperar(r.espera);
    setValor('');
    ref.current?.focus();
  }

  return (
    <Card style={cardStyle}>
      <Candado />
      <h2 style={tituloStyle}>{titulo}</h2>
      <p style={subStyle}>{sub}</p>
      <input ref={ref} type="password" inputMode="numeric" maxLength={6} placeholder="••••" aria-label="PIN"
        autoComplete="off" value={valor} style={pinInput} disabled={bloqueado}
        onChange={(e) => { setValor(e.target.value); setError(''); }}
        onKeyDown={(e) => { if (e.key === 'Enter') enviar(); }} />
      {bloqueado
        ? <div role="alert" style={msgStyle(ERR)}>{MSG_ESPERA(relojEspera(espera.restante))}</div>
        : error && <div role="alert" style={msgStyle(ERR)}>{error}</div>}
      <button type="button" onClick={enviar} disabled={ocupado || bloqueado}
        style={{ ...btnPri, width: '100%', marginTop: 14, opacity: ocupado || bloqueado ? 0.7 : 1 }}>{boton}</button>
    </Card>
  );
}

/**
 * Two digit-only PIN fields with a message line and their submit: the checks in order, then
 * `guardar` with the new PIN once they pass (while it runs the button is off). Shared by the
 * create card and the change form; `modo` picks the wording of the weak-PIN message.
 */
function useDosClaves(modo, guardar) {
  const [a, setA] = useState('');
  const [b, setB] = useState('');
  const [msg, setMsg] = useState(null); // { text, ok }
  const [ocupado, setOcupado] = useState(false);
  const onA = (e) => { setA(soloDigitos(e.target.value)); setMsg(null); };
  const onB = (e) => { setB(soloDigitos(e.target.value)); setMsg(null); };
  async function enviar() {
    if (ocupado) return;
    const fallo = revisarPinNuevo(a, b);
    if (fallo) { setMsg({ text: mensajePinNuevo(fallo, modo), ok: false }); return; }
    setOcupado(true);
    await guardar(a, { setA, setB, setMsg, setOcupado });
  }
  return { a, b, msg, ocupado, onA, onB, enviar, limpiar: () => setMsg(null) };
}

function CampoClave({ label, placeholder, value, onChange, onEnter, autoFocus }) {
  const id = useId();
  return (
    <div style={{ textAlign: 'left', marginBottom: 12 }}>
      <label htmlFor={id} style={lab}>{label}</label>
      <input id={id} type="password" inputMode="numeric" maxLength={6} autoComplete="off" placeholder={placeholder}
        value={value} onChange={onChange} autoFocus={autoFocus} style={pinInput}
        onKeyDown={onEnter ? (e) => { if (e.key === 'Enter') onEnter(); } : undefined} />
    </div>
  );
}

function CrearPin({ motor, onUnlock }) {
  const f = useDosClaves('crear', async (pin, { setMsg, setOcupado }) => {
    let r = null;
    try { r = await motor.cambiar(pin); } catch { /* below */ }
    if (r && r.ok && (await abrir(onUnlock)) !== false) return;
    setOcupado(false);
    setMsg({ text: r && r.ok ? TXT.noSePudo : TXT.noSeGuardo, ok: false });
  });
  return (
    <Card style={cardStyle}>
      <Candado />
      <h2 style={tituloStyle}>{TXT.crearTitulo}</h2>
      <p style={subStyle}>{TXT.crearNota} {TXT.crearNoUses}</p>
      <CampoClave label={TXT.nueva} value={f.a} onChange={f.onA} autoFocus />
      <CampoClave label={TXT.repite} value={f.b} onChange={f.onB} onEnter={f.enviar} />
      {f.msg && <div role="alert" style={msgStyle(ERR)}>{f.msg.text}</div>}
      <button type="button" onClick={f.enviar} disabled={f.ocupado}
        style={{ ...btnPri, width: '100%', marginTop: 8, opacity: f.ocupado ? 0.7 : 1 }}>{TXT.crearBoton}</button>
    </Card>
  );
}

/**
 * The PIN change form of the administrator screen (only reachable unlocked). The current PIN is
 * asked for too: the keeper takes no new PIN without it, so a till left open cannot have its PIN
 * changed by whoever stands at it.
 */
export function CambiarPin({ motor, ahora = Date.now }) {
  const [actual, setActual] = useState('');
  const espera = useEspera(0, ahora);
  const f = useDosClaves('cambiar', async (pin, { setA, setB, setMsg, setOcupado }) => {
    let r = null;
    try { r = await motor.cambiar(pin, actual); } catch { /* below */ } finally { setOcupado(false); }
    if (!r) { setMsg({ text: TXT.noSeGuardo, ok: false }); return; }
    setActual('');
    if (!r.ok) {
      espera.esperar(r.espera);
      setMsg({ text: MSG.actualIncorrecta, ok: false });
      return;
    }
    setA('');
    setB('');
    setMsg({ text: MSG.actualizada, ok: true });
  });
  const bloqueado = espera.restante > 0;
  const mensaje = bloqueado ? { text: MSG_ESPERA(relojEspera(espera.restante)), ok: false } : f.msg;
  return (
    <div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(160px, 1fr))', gap: 12 }}>
        <CampoClave label={TXT.cambiarActual} placeholder={TXT.cambiarActualPh} value={actual}
          onChange={(e) => { setActual(soloDigitos(e.target.value)); f.limpiar(); }} />
        <CampoClave label={TXT.cambiarNueva} placeholder={TXT.cambiarNuevaPh} value={f.a} onChange={f.onA} />
        <CampoClave label={TXT.cambiarRepetir} placeholder={TXT.cambiarRepetirPh} value={f.b} onChange={f.onB}
          onEnter={f.enviar} />
      </div>
      <button type="button" onClick={f.enviar} disabled={f.ocupado || bloqueado}
        style={{ ...btnPri, opacity: f.ocupado || bloqueado ? 0.7 : 1 }}>
        {TXT.guardar}
      </button>
      {mensaje && <div role={mensaje.ok ? 'status' : 'alert'} style={msgStyle(mensaje.ok ? OK : ERR)}>{mensaje.text}</div>}
    </div>
  );
}
