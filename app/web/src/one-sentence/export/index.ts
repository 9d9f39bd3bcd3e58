export * from './studioEngine'
export * from './studioRasterCache'
export * from './nativeRasterBridge'
