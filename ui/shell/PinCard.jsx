export function PinCard({ onUnlock, titulo = 'Zona protegida' }) {
  return <div><h2>{titulo}</h2><button type="button" onClick={onUnlock}>Entrar</button></div>;
}
export function CambiarPin() { return <div>Cambiar PIN</div>; }
