UPDATE system_prompts SET name = 'Halvore — Full Answer' WHERE name = 'Corvella — Full Answer';

UPDATE system_prompts SET name = 'Halvore — Cheat Sheet' WHERE name = 'Corvella — Cheat Sheet';

-- The condition is judged once, as the statement starts: a row that the first
-- statement has just renamed counts.
UPDATE system_prompts SET name = 'Halvore — Full Answer'
WHERE name = 'Technical Interview (Default)'
  AND NOT EXISTS (SELECT 1 FROM system_prompts WHERE name = 'Halvore — Full Answer');
