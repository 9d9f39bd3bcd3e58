export * from './fontCatalog'
export * from './nativeFonts'
