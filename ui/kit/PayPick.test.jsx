import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { PayPick } from './PayPick.jsx';

afterEach(cleanup);

describe('PayPick', () => {
  it('offers the five methods in order and marks the selected one with its colour', () => {
    const onChange = vi.fn();
    render(<PayPick value="zelle" onChange={onChange} />);
    const botones = screen.getAllByRole('button');
    expect(botones.map((b) => b.textContent)).toEqual(['Pago Móvil', 'Punto de venta', 'Zelle', 'Binance', 'Efectivo $']);
    expect(botones[2].getAttribute('aria-pressed')).toBe('true');
    expect(botones[2].style.border).toBe('2px solid rgb(108, 92, 231)');
    expect(botones[0].style.border).toBe('1px solid var(--line2)');
    expect(botones[0].querySelector('svg')).toBeTruthy();
    fireEvent.click(botones[3]);
    expect(onChange).toHaveBeenCalledWith('binance');
  });
});
