// The product's texts that name the operating system, per desktop the host was built
// for. Every such text lives here, so a build for another desktop changes nothing else.
import { config, type HostPlatform } from '../bridge';

export interface PlatformTexts {
  /** Title of the settings switch that starts the app when the user logs in. */
  startupSwitchTitle: string;
  /** The note above the key fields: where the keys are kept. */
  keyStorageNote: string;
}

const TEXTS: Record<HostPlatform, PlatformTexts> = {
  windows: {
    startupSwitchTitle: 'Launch on Windows startup',
    keyStorageNote:
      'Keys are stored locally in the Windows credential store and sent directly to Anthropic / Groq — never to our servers.',
  },
  linux: {
    startupSwitchTitle: 'Launch when you log in',
    keyStorageNote:
      "Keys are stored locally in your desktop's keyring and sent directly to Anthropic / Groq — never to our servers.",
  },
};

/** The texts for the desktop the host says it runs on. */
export function platformTexts(): PlatformTexts {
  return TEXTS[config().platform];
}
