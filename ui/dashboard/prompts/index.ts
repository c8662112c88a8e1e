export { SystemPrompts, type SystemPromptsProps } from './SystemPrompts';
