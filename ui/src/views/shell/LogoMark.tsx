import { useId } from 'react';

/** The logo: a viewfinder's four corners around a spark, in the ice colours. */
export function LogoMark({ size = 24, className }: { size?: number; className?: string }) {
  const gradient = useId();
  return (
    <svg
      className={className ? `logo-mark ${className}` : 'logo-mark'}
      width={size}
      height={size}
      viewBox="0 0 32 32"
      fill="none"
      aria-hidden="true"
      focusable="false"
    >
      <defs>
        <linearGradient id={gradient} x1="4" y1="4" x2="28" y2="28" gradientUnits="userSpaceOnUse">
          <stop offset="0" style={{ stopColor: 'var(--ice-bright)' }} />
          <stop offset="0.55" style={{ stopColor: 'var(--ice)' }} />
          <stop offset="1" style={{ stopColor: 'var(--ice-deep)' }} />
        </linearGradient>
      </defs>
      <g stroke={`url(#${gradient})`} strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round">
        <path d="M5 11V8a3 3 0 0 1 3-3h3" />
        <path d="M21 5h3a3 3 0 0 1 3 3v3" />
        <path d="M27 21v3a3 3 0 0 1-3 3h-3" />
        <path d="M11 27H8a3 3 0 0 1-3-3v-3" />
      </g>
      <path
        d="M16 9.5c.7 3.6 2.9 5.8 6.5 6.5-3.6.7-5.8 2.9-6.5 6.5-.7-3.6-2.9-5.8-6.5-6.5 3.6-.7 5.8-2.9 6.5-6.5z"
        fill={`url(#${gradient})`}
      />
    </svg>
  );
}
