// The owner PIN card (create and entry mode) and the PIN change form.
import { useEffect, useId, useRef, useState } from 'react';
import { Card, inp, lab, btnPri, OK, ERR, GOLD, INK } from './ui.jsx';
import { Icon } from './Icon.jsx';
import {
  PIN_INICIAL, MSG, MSG_ESPERA, soloDigitos, revisarPinNuevo, mensajePinNuevo, verificarPin, esPinInicial,
  tipoPinGuardado, esperaRestante, leerIntentos, registrarFallo, relojEspera, textoIntentos,
} from '../model/pin.js';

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
  guardar: 'Guardar clave',
};

const pinInput = { ...inp, textAlign: 'center', letterSpacing: 6, fontSize: 20, fontWeight: 700 };
const msgStyle = (color) => ({ color, fontSize: 13, fontWeight: 600, marginTop: 10, minHeight: 18 });

/** Whether the initial PIN is in force for this stored value: true/false, or null while hashing. */
function useEsInicial(pin) {
  const inmediato = () => {
    const tipo = tipoPinGuardado(pin);
    if (tipo === 'inicial') return true;
    if (tipo === 'plano') return pin === PIN_INICIAL;
    return null;
  };
  const [inicial, setInicial] = useState(inmediato);
  useEffect(() => {
    const v = inmediato();
    setInicial(v);
    if (v !== null) return undefined;
    let vivo = true;
    esPinInicial(pin).then((r) => { if (vivo) setInicial(r); }, () => { if (vivo) setInicial(false); });
    return () => { vivo = false; };
  }, [pin]); // eslint-disable-line react-hooks/exhaustive-deps
  return inicial;
}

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

/** Where the count of wrong entries is kept when the owner of the card gives none: this page only. */
function intentosEnMemoria() {
  let texto = null;
  return { leer: () => texto, guardar: (t) => { texto = t; } };
}
const INTENTOS_PAGINA = intentosEnMemoria();

/**
 * `intentos` keeps the count of wrong entries across reloads: { leer() → text | null,
 * guardar(text | null) }. `ahora` is the clock (tests pass their own).
 */
export function PinCard({ pin, onUnlock, cambiarPin, titulo = TXT.titulo, sub = TXT.sub, boton = TXT.boton,
  intentos = INTENTOS_PAGINA, ahora = Date.now }) {
  const inicial = useEsInicial(pin);
  if (inicial === null) return <Card style={cardStyle}><Candado /></Card>;
  if (inicial && cambiarPin) return <CrearPin cambiarPin={cambiarPin} onUnlock={onUnlock} />;
  return <EntrarPin pin={pin} onUnlock={onUnlock} cambiarPin={cambiarPin} titulo={titulo} sub={sub} boton={boton}
    intentos={intentos} ahora={ahora} />;
}

/** The wait still due after wrong entries, counted down every quarter second while it lasts. */
function useEspera(intentos, ahora) {
  const [estado, setEstado] = useState(() => leerIntentos(intentos.leer()));
  const [now, setNow] = useState(ahora);
  const restante = esperaRestante(estado, now);
  useEffect(() => {
    if (restante <= 0) return undefined;
    const t = setInterval(() => setNow(ahora()), 250);
    return () => clearInterval(t);
  }, [restante > 0]); // eslint-disable-line react-hooks/exhaustive-deps
  const fallo = () => {
    // From the stored count, which another card of this page may have moved meanwhile.
    const nuevo = registrarFallo(leerIntentos(intentos.leer()), ahora());
    intentos.guardar(textoIntentos(nuevo));
    setEstado(nuevo);
    setNow(ahora());
  };
  const acierto = () => { if (leerIntentos(intentos.leer()).fallos > 0) intentos.guardar(null); };
  const esperando = () => esperaRestante(leerIntentos(intentos.leer()), ahora()) > 0;
  return { restante, fallo, acierto, esperando };
}

function EntrarPin({ pin, onUnlock, cambiarPin, titulo, sub, boton, intentos, ahora }) {
  const [valor, setValor] = useState('');
  const [error, setError] = useState('');
  const [ocupado, setOcupado] = useState(false);
  const espera = useEspera(intentos, ahora);
  const bloqueado = espera.restante > 0;
  const ref = useRef(null);
  useEffect(() => { if (!bloqueado) ref.current?.focus(); }, [bloqueado]);

  async function enviar() {
    if (ocupado || espera.esperando()) return;
    setOcupado(true);
    const entrada = valor;
    const r = await verificarPin(entrada, pin);
    if (r.ok) {
      setError('');
      espera.acierto();
      // A plain PIN from older data is stored hashed from now on.
      if (r.rehacer && cambiarPin) await cambiarPin(entrada);
      onUnlock();
      return;
    }
    espera.fallo();
    setOcupado(false);
    setError(MSG.incorrecto);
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
  return { a, b, msg, ocupado, onA, onB, enviar };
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

function CrearPin({ cambiarPin, onUnlock }) {
  const f = useDosClaves('crear', async (pin) => {
    await cambiarPin(pin);
    onUnlock();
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

/** The PIN change form of the administrator screen (only reachable unlocked). */
export function CambiarPin({ cambiarPin }) {
  const f = useDosClaves('cambiar', async (pin, { setA, setB, setMsg, setOcupado }) => {
    try { await cambiarPin(pin); } finally { setOcupado(false); }
    setA('');
    setB('');
    setMsg({ text: MSG.actualizada, ok: true });
  });
  return (
    <div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(160px, 1fr))', gap: 12 }}>
        <CampoClave label={TXT.cambiarNueva} placeholder={TXT.cambiarNuevaPh} value={f.a} onChange={f.onA} />
        <CampoClave label={TXT.cambiarRepetir} placeholder={TXT.cambiarRepetirPh} value={f.b} onChange={f.onB}
          onEnter={f.enviar} />
      </div>
      <button type="button" onClick={f.enviar} disabled={f.ocupado} style={{ ...btnPri, opacity: f.ocupado ? 0.7 : 1 }}>
        {TXT.guardar}
      </button>
      {f.msg && <div role={f.msg.ok ? 'status' : 'alert'} style={msgStyle(f.msg.ok ? OK : ERR)}>{f.msg.text}</div>}
    </div>
  );
}
