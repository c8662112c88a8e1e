export * from './errors';
export * from './importProfile';
export * from './interviewTypes';
export * from './markdown';
export * from './parse';
export * from './research';
export * from './resume';
export * from './session';
