% left over from an earlier run
