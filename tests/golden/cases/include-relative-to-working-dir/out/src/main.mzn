int: from_working_dir = 1;
