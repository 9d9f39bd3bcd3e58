// Stand-in for the font preparation until the real one lands.
export async function ensureFontFaces(): Promise<void> {}
