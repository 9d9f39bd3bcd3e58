import logoUrl from './assets/logo.png'

export const brandConfig = {
  shortName: '沃岚',
  appName: '沃岚AI',
  authName: '沃岚 AI',
  displayName: '青檐',
  appVersion: '5.0.17',
  sidebarSubtitle: '岱禾旗下',
  legalToolName: '沃岚AI',
  logoImage: logoUrl,
} as const
