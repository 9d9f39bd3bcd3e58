export * from './fontCatalog'
