export * from './updateClient'
export { formatPackageSize, useUpdateDialog } from './useUpdateDialog'
export { default as UpdateDialog } from './UpdateDialog.vue'
