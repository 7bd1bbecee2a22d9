-- No new handler: new() gives the object itself.
property count
