import { Component } from 'react';
import { Card, btnPri } from '../kit/ui.jsx';

const TXT = {
  titulo: 'Esta pantalla no se pudo mostrar.',
  nota: 'Tus datos siguen guardados. Vuelve a Inicio y prueba otra vez; si se repite, restaura una copia de seguridad desde Administrador.',
  boton: 'Volver a Inicio',
};

/**
 * Keeps a fault in one screen from blanking the whole window: the frame and the navigation stay,
 * and the screen's place says what happened. Reset by choosing another screen (the key changes).
 */
export class ErrorPantalla extends Component {
  constructor(props) {
    super(props);
    this.state = { fallo: false };
  }

  static getDerivedStateFromError() {
    return { fallo: true };
  }

  render() {
    if (!this.state.fallo) return this.props.children;
    return (
      <Card role="alert" style={{ padding: 22, maxWidth: 520, margin: '40px auto' }}>
        <div style={{ fontFamily: 'var(--font-head)', fontWeight: 800, fontSize: 18, marginBottom: 6 }}>{TXT.titulo}</div>
        <p style={{ color: 'var(--text3)', fontSize: 14, margin: '0 0 14px' }}>{TXT.nota}</p>
        <button type="button" style={btnPri} onClick={this.props.alVolver}>{TXT.boton}</button>
      </Card>
    );
  }
}
