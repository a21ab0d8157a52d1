import { Card, H } from './ui.jsx';

/** Stands in for a screen that is not built yet. */
export function Placeholder({ titulo }) {
  return (
    <div>
      <H>{titulo}</H>
      <Card style={{ padding: 20, color: 'var(--text3)' }}>Pantalla en construcción.</Card>
    </div>
  );
}
